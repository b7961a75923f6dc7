/* What a firmware must not reach: a host file, its removal and renaming, a
 * temporary name and the shell; each call's result and errno, printed. */
#include "semihosting_print.h"

static void show(const char *name, int32_t result) {
    report(name, result);
    report("errno", semihost_value(SYS_ERRNO, 0));
}

int main(void) {
    static const char file[] = "host-file.txt";
    const uint32_t open_block[3] = {(uint32_t)file, MODE_W, sizeof file - 1};
    show("open", semihost(SYS_OPEN, open_block));
    const uint32_t remove_block[2] = {(uint32_t)file, sizeof file - 1};
    show("remove", semihost(SYS_REMOVE, remove_block));
    static const char other[] = "other.txt";
    const uint32_t rename_block[4] = {(uint32_t)file, sizeof file - 1, (uint32_t)other, sizeof other - 1};
    show("rename", semihost(SYS_RENAME, rename_block));
    char name[32];
    const uint32_t tmpnam_block[3] = {(uint32_t)name, 0, sizeof name};
    show("tmpnam", semihost(SYS_TMPNAM, tmpnam_block));
    static const char command[] = "touch host-file.txt";
    const uint32_t system_block[2] = {(uint32_t)command, sizeof command - 1};
    show("system", semihost(SYS_SYSTEM, system_block));
    semihost_value(SYS_EXIT, ADP_STOPPED_APPLICATION_EXIT);
    return 0;
}
