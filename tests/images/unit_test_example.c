/* An on-target unit test, as docs/on-target-tests.md shows it: the code under
 * test built for the chip, each case reported through the semihosting
 * console, and the number of failed cases the run's exit status. BROKEN
 * builds it with a fault in the code under test. */
#include "semihosting_print.h"

/* The code under test: millivolts as the firmware writes them, "1.234". */
static void format_volts(uint32_t millivolts, char out[6]) {
    out[0] = (char)('0' + millivolts / 1000 % 10);
    out[1] = '.';
    out[2] = (char)('0' + millivolts / 100 % 10);
#ifdef BROKEN
    out[3] = (char)('0' + millivolts / 10 % 100);
#else
    out[3] = (char)('0' + millivolts / 10 % 10);
#endif
    out[4] = (char)('0' + millivolts % 10);
    out[5] = 0;
}

static int failures;

static void expect_text(const char *test, const char *got, const char *want) {
    const char *g = got, *w = want;
    while (*g && *g == *w) ++g, ++w;
    if (*g == *w) {
        put("PASS ");
        put(test);
        put("\n");
        return;
    }
    ++failures;
    put("FAIL ");
    put(test);
    put(": got ");
    put(got);
    put(", want ");
    put(want);
    put("\n");
}

static void test_format_volts(const char *test, uint32_t millivolts, const char *want) {
    char text[6];
    format_volts(millivolts, text);
    expect_text(test, text, want);
}

int main(void) {
    test_format_volts("zero", 0, "0.000");
    test_format_volts("every digit", 1234, "1.234");
    test_format_volts("the reference", 3299, "3.299");
    report("failures", failures);
    const uint32_t exit_block[2] = {ADP_STOPPED_APPLICATION_EXIT, (uint32_t)failures};
    semihost(SYS_EXIT_EXTENDED, exit_block);
    return failures;
}
