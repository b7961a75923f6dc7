/* Two timers of different priority, TIMER0 above TIMER1 (IPR 0x40 against
 * 0x80), each a single match that stops its timer. First TIMER1 comes first
 * and its handler waits until TIMER0 has come: TIMER0 preempts it. Then
 * TIMER0 comes first and its handler waits until TIMER1's flag is set:
 * TIMER1 waits for it to return. `out` logs each entry (the exception number)
 * and each return (0x100 + it); out_n counts the words, done says it ended. */
#include "chip_regs.h"

enum { T0 = 16 + TIMER0_IRQ, T1 = 16 + TIMER1_IRQ };

volatile uint32_t out[16], out_n, done;
static volatile uint32_t timer0_seen, timer0_waits;

static void log_word(uint32_t w) { out[out_n++] = w; }

void IRQ1_Handler(void) {
    log_word(T0);
    T_IR(TIMER0) = 1;
    timer0_seen = 1;
    while (timer0_waits && (T_IR(TIMER1) & 1) == 0) {
    }
    log_word(0x100 + T0);
}

void IRQ2_Handler(void) {
    log_word(T1);
    T_IR(TIMER1) = 1;
    while (!timer0_waits && !timer0_seen) {
    }
    log_word(0x100 + T1);
}

static void one_match(uint32_t timer, uint32_t counts) {
    T_TCR(timer) = 2; /* held in reset */
    T_MR0(timer) = counts;
    T_MCR(timer) = MR0I | MR0S;
}

int main(void) {
    IPR(TIMER0_IRQ) = 0x40;
    IPR(TIMER1_IRQ) = 0x80;
    ISER0 = 1u << TIMER0_IRQ | 1u << TIMER1_IRQ;

    one_match(TIMER1, 50);
    one_match(TIMER0, 150);
    T_TCR(TIMER1) = 1;
    T_TCR(TIMER0) = 1;
    while (out_n < 4) {
    }

    timer0_waits = 1;
    one_match(TIMER0, 50);
    one_match(TIMER1, 150);
    T_TCR(TIMER0) = 1;
    T_TCR(TIMER1) = 1;
    while (out_n < 8) {
    }
    done = 1;
    for (;;) {
    }
}
