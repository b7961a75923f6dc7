/* Ends the run with SYS_EXIT (EXIT_REASON: an application exit, or another
 * reason) or with SYS_EXIT_EXTENDED (EXIT_CODE: an application exit's code). */
#include "semihosting_print.h"

int main(void) {
    put("exiting\n");
#ifdef EXIT_CODE
    const uint32_t block[2] = {ADP_STOPPED_APPLICATION_EXIT, EXIT_CODE};
    semihost(SYS_EXIT_EXTENDED, block);
#else
    semihost_value(SYS_EXIT, EXIT_REASON);
#endif
    put("not reached\n");
    return 0;
}
