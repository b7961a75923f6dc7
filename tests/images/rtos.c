/* An RTOS in miniature, the way the usual Cortex-M3 ports are built: threads
 * on the process stack, switched by PendSV (rtos_switch.S) when SysTick or a
 * semaphore makes a higher one ready, the first started by SVC returning with
 * EXC_RETURN 0xFFFFFFFD, kernel state guarded by BASEPRI, and `wfi` in the
 * idle thread. It prints what its threads do on UART0, each line with the tick
 * (10 ms of the 4 MHz reset clock) it was printed at:
 *   B (the highest) takes a semaphore that an interrupt gives, the interrupt
 *     pended through STIR by SysTick every 25 ticks and by A every 40;
 *   A wakes every 10 ticks; every fourth time it pends the interrupt inside a
 *     BASEPRI critical section, says so, and leaves it, when B preempts it;
 *     every 100 ticks it says how often idle woke from `wfi` (once a tick).
 */
#include <stdint.h>

#define REG(address) (*(volatile uint32_t *)(address))

#define PCONP REG(0x400FC0C4)
#define PCLKSEL0 REG(0x400FC1A8)
#define PINSEL0 REG(0x4002C000)
#define U0THR REG(0x4000C000)
#define U0DLL REG(0x4000C000)
#define U0DLM REG(0x4000C004)
#define U0FCR REG(0x4000C008)
#define U0LCR REG(0x4000C00C)
#define U0LSR REG(0x4000C014)
#define U0FDR REG(0x4000C028)
#define SYST_CSR REG(0xE000E010)
#define SYST_RVR REG(0xE000E014)
#define SYST_CVR REG(0xE000E018)
#define ISER0 REG(0xE000E100)
#define IPR(n) (*(volatile uint8_t *)(0xE000E400 + (n)))
#define STIR REG(0xE000EF00)
#define ICSR REG(0xE000ED04)
#define SHPR3 REG(0xE000ED20)

#define PENDSVSET (1u << 28)
#define LSR_THRE (1u << 5)

enum { TICK_CYCLES = 40000, STACK_WORDS = 128 };
/* The semaphore's interrupt: TIMER3's line, which nothing else drives here. */
enum { SEM_IRQ = 4 };
/* Priorities: the critical section's mask above SysTick and the interrupt,
 * PendSV the lowest. */
enum { CRITICAL = 0x20, SYSTICK_PRIORITY = 0x40, SEM_IRQ_PRIORITY = 0x60, PENDSV_PRIORITY = 0xF8 };

enum state { READY, SLEEPING, WAITING };
struct thread {
    uint32_t *sp; /* first: rtos_switch.S saves and loads it */
    enum state state;
    uint32_t wake;
};

/* By priority, the highest first; idle is always ready. */
enum { B, A, IDLE, THREADS };
static struct thread threads[THREADS];
static uint32_t stacks[THREADS][STACK_WORDS] __attribute__((aligned(8)));
struct thread *current; /* rtos_switch.S */

static volatile uint32_t tick;
static volatile uint32_t idle_wakes;
static struct thread *sem_waiter;
static uint32_t sem_count;

static void critical_enter(void) {
    __asm volatile("msr basepri, %0" ::"r"(CRITICAL) : "memory");
}
/* The isb: whatever was held is taken before the next instruction. */
static void critical_leave(void) {
    __asm volatile("msr basepri, %0\n isb" ::"r"(0) : "memory");
}

/* rtos_switch.S's PendSV: the thread to run next. */
void schedule(void) {
    for (int i = 0; i < THREADS; ++i)
        if (threads[i].state == READY) {
            current = &threads[i];
            return;
        }
}

static void reschedule(void) { ICSR = PENDSVSET; }

static void delay(uint32_t ticks) {
    critical_enter();
    current->wake = tick + ticks;
    current->state = SLEEPING;
    reschedule();
    critical_leave();
}

static void sem_take(void) {
    critical_enter();
    if (sem_count) {
        --sem_count;
    } else {
        current->state = WAITING;
        sem_waiter = current;
        reschedule();
    }
    critical_leave();
}

/* From the interrupt: a waiter gets the count at once. */
static void sem_give(void) {
    if (sem_waiter) {
        sem_waiter->state = READY;
        sem_waiter = 0;
        reschedule();
    } else {
        ++sem_count;
    }
}

void SysTick_Handler(void) {
    ++tick;
    for (int i = 0; i < THREADS; ++i)
        if (threads[i].state == SLEEPING && threads[i].wake == tick) {
            threads[i].state = READY;
            reschedule();
        }
    if (tick % 25 == 0) STIR = SEM_IRQ;
}

void IRQ4_Handler(void) { sem_give(); }

static void uart_init(void) {
    PCONP |= 1u << 3;                              /* PCUART0 */
    PCLKSEL0 = (PCLKSEL0 & ~(3u << 6)) | 1u << 6;  /* PCLK = CCLK, 4 MHz */
    PINSEL0 = (PINSEL0 & ~(3u << 4)) | 1u << 4;    /* P0.2 TXD0 */
    U0LCR = 0x83;                                  /* 8N1, DLAB */
    U0DLL = 2;                                     /* 4 MHz / (16 x 2): 125000 baud */
    U0DLM = 0;
    U0FDR = 0x10;                                  /* no fractional divider */
    U0LCR = 0x03;
    U0FCR = 0x07;                                  /* FIFOs on and cleared */
}

static void put_char(char c) {
    while (!(U0LSR & LSR_THRE)) {
    }
    U0THR = (uint8_t)c;
}

static void put_text(const char *s) {
    while (*s) put_char(*s++);
}

static void put_number(uint32_t n) {
    char digits[10];
    int i = 0;
    do {
        digits[i++] = (char)('0' + n % 10);
        n /= 10;
    } while (n);
    while (i) put_char(digits[--i]);
}

/* "<tick> <text>\r\n" */
static void say(const char *text) {
    put_number(tick);
    put_char(' ');
    put_text(text);
}

static void thread_b(void) {
    say("B waits\r\n");
    for (uint32_t n = 1;; ++n) {
        sem_take();
        say("B took ");
        put_number(n);
        put_text("\r\n");
    }
}

static void thread_a(void) {
    say("A starts\r\n");
    for (uint32_t k = 1;; ++k) {
        delay(10);
        if (k % 4 == 0) {
            critical_enter();
            STIR = SEM_IRQ; /* held by the mask until A leaves it */
            say("A pends\r\n");
            critical_leave();
            say("A resumes\r\n");
        } else {
            say("A\r\n");
        }
        if (tick % 100 == 0) {
            say("A: idle woke ");
            put_number(idle_wakes);
            put_text("\r\n");
        }
    }
}

static void thread_idle(void) {
    for (;;) {
        __asm volatile("wfi");
        ++idle_wakes;
    }
}

static void never_returns(void) {
    for (;;) {
    }
}

/* A frame as exception entry leaves it, below r4 to r11 as PendSV saves them. */
static void thread_init(int i, void (*entry)(void)) {
    uint32_t *sp = &stacks[i][STACK_WORDS - 16];
    for (int r = 0; r < 16; ++r) sp[r] = 0;
    sp[8 + 5] = (uint32_t)never_returns;      /* lr */
    sp[8 + 6] = (uint32_t)entry & ~1u;        /* the return address */
    sp[8 + 7] = 0x01000000;                   /* xPSR: Thumb */
    threads[i].sp = sp;
    threads[i].state = READY;
}

int main(void) {
    uart_init();
    put_text("rtos boot\r\n");
    SHPR3 = (uint32_t)SYSTICK_PRIORITY << 24 | (uint32_t)PENDSV_PRIORITY << 16;
    IPR(SEM_IRQ) = SEM_IRQ_PRIORITY;
    ISER0 = 1u << SEM_IRQ;
    thread_init(B, thread_b);
    thread_init(A, thread_a);
    thread_init(IDLE, thread_idle);
    current = &threads[B];
    SYST_RVR = TICK_CYCLES - 1;
    SYST_CVR = 0;
    SYST_CSR = 7; /* core clock, interrupt, on */
    __asm volatile("svc #0");
    never_returns();
    return 0;
}
