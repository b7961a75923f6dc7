/* TIMER0 interrupts at 10 kHz beside SysTick at 1 kHz, both from the 4 MHz
 * reset clock: TIMER0 on PCLK = core / 4 = 1 MHz with MR0 = 99 (interrupt and
 * reset: a period of 100 counts), SysTick with LOAD 3999. Each handler
 * counts; the test reads the counts after one virtual second. */
#include "chip_regs.h"

volatile uint32_t timer_ticks, systick_ticks;

void IRQ1_Handler(void) {
    T_IR(TIMER0) = 1; /* write one to clear MR0's flag */
    timer_ticks++;
}

void SysTick_Handler(void) { systick_ticks++; }

int main(void) {
    SYST_RVR = 3999;
    SYST_CVR = 0;
    SYST_CSR = 7;
    T_MR0(TIMER0) = 99;
    T_MCR(TIMER0) = MR0I | MR0R;
    ISER0 = 1u << TIMER0_IRQ;
    T_TCR(TIMER0) = 1;
    for (;;) __asm volatile("wfi");
}
