/* The compute kernels the speed benchmark times, on the virtual board and on
   qemu-system-arm. Compiled once and linked into both images, so that both
   run the same instructions; only the literal addresses differ.

   kernel_alu keeps everything in registers (what the engine runs fastest);
   kernel_mem adds a load and a store per turn, since guest stores are the
   costly path of Unicorn 2.0.1 and firmware code does them all the time. */
#include <stdint.h>

uint32_t kernel_alu(uint32_t n);
uint32_t kernel_mem(uint32_t n);
uint32_t kernel_svc(uint32_t n);
void set_ccr(uint32_t value);

/* The core's CCR: the fault checks' figures turn its trap bits on and off. */
void set_ccr(uint32_t value)
{
    *(volatile uint32_t *)0xE000ED14u = value;
}

uint32_t kernel_alu(uint32_t n)
{
    uint32_t x = 0x12345678u, acc = 0;
    for (uint32_t i = 0; i < n; ++i) {
        /* xorshift32, then a multiply-accumulate: shifts, xor, mul, add. */
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        acc = acc * 33u + (x ^ i);
    }
    return acc ^ x;
}

static uint32_t table[64];

uint32_t kernel_mem(uint32_t n)
{
    for (uint32_t i = 0; i < 64; ++i)
        table[i] = i * 0x01010101u;
    uint32_t x = 1, acc = 0;
    for (uint32_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u; /* LCG: the top bits pick the slot */
        acc += table[x >> 26];
        table[i & 63] = acc ^ x;
    }
    return acc;
}

/* An exception a turn: an SVC whose handler returns at once, so that a turn
   costs the board one exception entry and one return (and two instructions
   of loop). Only the board's benchmark calls it. */
uint32_t kernel_svc(uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) __asm volatile("svc 0" ::: "memory");
    return n;
}
