/* TIMER0 interrupts at 10 kHz and the RIT at 2 kHz beside SysTick at 1 kHz,
 * all from the 4 MHz reset clock: TIMER0 on PCLK = core / 4 = 1 MHz with
 * MR0 = 99 (interrupt and reset: a period of 100 counts), the RIT on the same
 * PCLK with RICOMPVAL 499 and RITENCLR (a period of 500), SysTick with LOAD
 * 3999. Each handler counts; the test reads the counts after one virtual
 * second. */
#include "chip_regs.h"

volatile uint32_t timer_ticks, rit_ticks, systick_ticks;

void IRQ1_Handler(void) {
    T_IR(TIMER0) = 1; /* write one to clear MR0's flag */
    timer_ticks++;
}

#ifndef NO_RIT
void IRQ29_Handler(void) {
    RICTRL |= 1; /* RITINT: write one to clear */
    rit_ticks++;
}

#endif

void SysTick_Handler(void) { systick_ticks++; }

int main(void) {
    SYST_RVR = 3999;
    SYST_CVR = 0;
    SYST_CSR = 7;
#ifndef NO_TIMER
    T_MR0(TIMER0) = 99;
    T_MCR(TIMER0) = MR0I | MR0R;
    ISER0 = 1u << TIMER0_IRQ;
    T_TCR(TIMER0) = 1;
#endif
#ifndef NO_RIT
    PCONP |= 1u << 16; /* the RIT */
    RICOMPVAL = 499;
    RICOUNTER = 0;
    ISER0 = 1u << RIT_IRQ;
    RICTRL = 1u << 3 | 1u << 1; /* RITEN, RITENCLR */
#endif
    for (;;) __asm volatile("wfi");
}
