/* Semihosting's time against SysTick's: the clock, the elapsed ticks and the
 * time of day before and after ten SysTick wraps of 40,000 cycles, 100 ms of
 * the 4 MHz internal oscillator the chip runs on from reset. */
#include "semihosting_print.h"

#define REG(address) (*(volatile uint32_t *)(address))
#define SYST_CSR REG(0xE000E010)
#define SYST_RVR REG(0xE000E014)
#define SYST_CVR REG(0xE000E018)
#define CSR_ENABLE_CORE_CLOCK 0x5u
#define CSR_COUNTFLAG (1u << 16)

static uint64_t elapsed(void) {
    uint32_t ticks[2];
    semihost(SYS_ELAPSED, ticks);
    return ((uint64_t)ticks[1] << 32) | ticks[0];
}

int main(void) {
    report("tickfreq", semihost_value(SYS_TICKFREQ, 0));
    const int32_t clock_before = semihost_value(SYS_CLOCK, 0);
    const int32_t time_before = semihost_value(SYS_TIME, 0);
    const uint64_t elapsed_before = elapsed();

    SYST_RVR = 40000 - 1;
    SYST_CVR = 0;
    SYST_CSR = CSR_ENABLE_CORE_CLOCK;
    for (int wraps = 0; wraps < 10; ++wraps)
        while (!(SYST_CSR & CSR_COUNTFLAG)) continue;

    const uint64_t elapsed_after = elapsed();
    report("clock before", clock_before);
    report("clock after", semihost_value(SYS_CLOCK, 0));
    report("time before", time_before);
    report("time after", semihost_value(SYS_TIME, 0));
    report("elapsed ns", (int32_t)(elapsed_after - elapsed_before));
    report("elapsed high word", (int32_t)(elapsed_after >> 32));
    semihost_value(SYS_EXIT, ADP_STOPPED_APPLICATION_EXIT);
    return 0;
}
