/* A firmware that feeds the watchdog (10 ms time-out from the IRC, WDRESET)
 * on each of its first 20 SysTicks of 1 ms, then stops feeding it. After the
 * reset that follows, it finds WDTR in RSID and WDTOF in WDMOD, clears WDTR
 * by writing it one, and idles. `boots` and the log survive the reset: each
 * boot logs RSID and WDMOD as it found them, then RSID after its clear. */
#include "chip_regs.h"

__attribute__((section(".noinit"))) volatile uint32_t boots;
__attribute__((section(".noinit"))) volatile uint32_t found_rsid[2], found_wdmod[2], rsid_after_clear[2];

static volatile uint32_t ticks;

void SysTick_Handler(void) {
    if (++ticks <= 20) {
        WDFEED = 0xAA;
        WDFEED = 0x55;
    }
}

int main(void) {
    uint32_t boot = boots < 2 ? boots : 1;
    found_rsid[boot] = RSID;
    found_wdmod[boot] = WDMOD;
    if (boots++ == 0) {
        WDTC = 10000; /* 10000 x 4 / 4 MHz: 10 ms */
        WDMOD = 3;    /* WDEN, WDRESET */
        WDFEED = 0xAA;
        WDFEED = 0x55;
        SYST_RVR = 3999;
        SYST_CVR = 0;
        SYST_CSR = 7;
    } else {
        RSID = 1u << 2; /* WDTR: write one to clear */
    }
    rsid_after_clear[boot] = RSID;
    for (;;) __asm volatile("wfi");
}
