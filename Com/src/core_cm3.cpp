// Layout checks of the Cortex-M3 core blocks in core_cm3.h, at their architectural addresses,
// and SysTick_Config (NVIC_SetPriority is inline in the header).

#include "includes.h"

// Evaluated at compile time: a register added, dropped or resized in a struct shifts the later
// ones and stops the build.
static_assert(SysTick_BASE + offsetof(SysTick_Type, CTRL) == 0xE000E010, "SysTick CTRL");
static_assert(SysTick_BASE + offsetof(SysTick_Type, LOAD) == 0xE000E014, "SysTick LOAD");
static_assert(SysTick_BASE + offsetof(SysTick_Type, VAL) == 0xE000E018, "SysTick VAL");
static_assert(SysTick_BASE + offsetof(SysTick_Type, CALIB) == 0xE000E01C, "SysTick CALIB");

// The RESERVED gaps are under test here: 8 + 24 words put each bank 0x80 after the last.
static_assert(NVIC_BASE + offsetof(NVIC_Type, ICER) == 0xE000E180, "NVIC ICER");
static_assert(NVIC_BASE + offsetof(NVIC_Type, ISPR) == 0xE000E200, "NVIC ISPR");
static_assert(NVIC_BASE + offsetof(NVIC_Type, ICPR) == 0xE000E280, "NVIC ICPR");
static_assert(NVIC_BASE + offsetof(NVIC_Type, IABR) == 0xE000E300, "NVIC IABR");
static_assert(NVIC_BASE + offsetof(NVIC_Type, IP) == 0xE000E400, "NVIC IP");

static_assert(SCB_BASE + offsetof(SCB_Type, CPUID) == 0xE000ED00, "SCB CPUID");
static_assert(SCB_BASE + offsetof(SCB_Type, ICSR) == 0xE000ED04, "SCB ICSR");
static_assert(SCB_BASE + offsetof(SCB_Type, VTOR) == 0xE000ED08, "SCB VTOR");
static_assert(SCB_BASE + offsetof(SCB_Type, AIRCR) == 0xE000ED0C, "SCB AIRCR");
static_assert(SCB_BASE + offsetof(SCB_Type, SCR) == 0xE000ED10, "SCB SCR");
static_assert(SCB_BASE + offsetof(SCB_Type, CCR) == 0xE000ED14, "SCB CCR");
// SHP starts at exception 4, so SysTick, exception 15, has byte 11: 0xE000ED18 + 11.
static_assert(SCB_BASE + offsetof(SCB_Type, SHP) + 11 == 0xE000ED23, "SysTick priority byte");
static_assert(SCB_BASE + offsetof(SCB_Type, SHCSR) == 0xE000ED24, "SCB SHCSR");
static_assert(SCB_BASE + offsetof(SCB_Type, AFSR) == 0xE000ED3C, "SCB AFSR");

extern "C" FW_ENTRY uint32_t SysTick_Config(uint32_t ticks)
{
    // 16777215 passes, 16777216 is refused.
    if (ticks > SYSTICK_MAXCOUNT) {
        return 1;
    }
    // The counter runs from LOAD down through 0, hence the minus 1: 71999 ticks load 71998.
    SysTick->LOAD = (ticks & SYSTICK_MAXCOUNT) - 1;
    // Priority 31 with 5 bits, stored as 0xF8 in SHP[11].
    NVIC_SetPriority(SysTick_IRQn, (1 << __NVIC_PRIO_BITS) - 1);
    // Drops any old count, so the first period is a full one.
    SysTick->VAL = 0;
    // Written last: this starts the counter, and SysTick_Handler can run from here on.
    SysTick->CTRL = (1 << SYSTICK_CLKSOURCE) | (1 << SYSTICK_TICKINT) | (1 << SYSTICK_ENABLE);
    return 0;
}
