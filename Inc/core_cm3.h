#ifndef CORE_CM3_H
#define CORE_CM3_H

// Cortex-M3 core peripherals used by the firmware: SysTick, the system control block and the
// interrupt priority registers of the NVIC. The device header defines IRQn_Type and
// __NVIC_PRIO_BITS before including this file. Layout checks: Com/src/core_cm3.cpp.

#include "type.h"

#define SCS_BASE     0xE000E000UL
#define SysTick_BASE (SCS_BASE + 0x0010UL)
#define NVIC_BASE    (SCS_BASE + 0x0100UL)
#define SCB_BASE     (SCS_BASE + 0x0D00UL)

struct SysTick_Type {
    volatile uint32_t CTRL;        // 0x00 control and status: ENABLE 0, TICKINT 1, CLKSOURCE 2, COUNTFLAG 16
    volatile uint32_t LOAD;        // 0x04 reload value, 24 bits
    volatile uint32_t VAL;         // 0x08 current value; any write clears it
    const volatile uint32_t CALIB; // 0x0C calibration
};

struct NVIC_Type {
    volatile uint32_t ISER[8];     // 0x000 set enable
    uint32_t RESERVED0[24];
    volatile uint32_t ICER[8];     // 0x080 clear enable
    uint32_t RESERVED1[24];
    volatile uint32_t ISPR[8];     // 0x100 set pending
    uint32_t RESERVED2[24];
    volatile uint32_t ICPR[8];     // 0x180 clear pending
    uint32_t RESERVED3[24];
    const volatile uint32_t IABR[8]; // 0x200 active bits
    uint32_t RESERVED4[56];
    volatile uint8_t IP[240];      // 0x300 priority of device interrupts, one byte each
};

struct SCB_Type {
    const volatile uint32_t CPUID; // 0x00 CPU id
    volatile uint32_t ICSR;        // 0x04 interrupt control and state
    volatile uint32_t VTOR;        // 0x08 vector table offset
    volatile uint32_t AIRCR;       // 0x0C application interrupt and reset control
    volatile uint32_t SCR;         // 0x10 system control
    volatile uint32_t CCR;         // 0x14 configuration and control
    volatile uint8_t SHP[12];      // 0x18 priority of system exceptions 4 to 15, one byte each
    volatile uint32_t SHCSR;       // 0x24 system handler control and state
    volatile uint32_t CFSR;        // 0x28 configurable fault status
    volatile uint32_t HFSR;        // 0x2C hard fault status
    volatile uint32_t DFSR;        // 0x30 debug fault status
    volatile uint32_t MMFAR;       // 0x34 memory manage fault address
    volatile uint32_t BFAR;        // 0x38 bus fault address
    volatile uint32_t AFSR;        // 0x3C auxiliary fault status
};

#define SysTick (reinterpret_cast<SysTick_Type *>(SysTick_BASE))
#define NVIC    (reinterpret_cast<NVIC_Type *>(NVIC_BASE))
#define SCB     (reinterpret_cast<SCB_Type *>(SCB_BASE))

#define SYSTICK_MAXCOUNT  ((1UL << 24) - 1) // largest 24-bit reload
#define SYSTICK_ENABLE    0                 // CTRL bit: counter on
#define SYSTICK_TICKINT   1                 // CTRL bit: exception at zero
#define SYSTICK_CLKSOURCE 2                 // CTRL bit: count the core clock

// Only the top __NVIC_PRIO_BITS of a priority byte exist, hence the shift. System exceptions
// have negative numbers; their bytes are SHP[0] (exception 4, MemManage) to SHP[11] (SysTick).
static inline void NVIC_SetPriority(IRQn_Type IRQn, uint32_t priority)
{
    const uint8_t value = static_cast<uint8_t>((priority << (8 - __NVIC_PRIO_BITS)) & 0xFF);
    if (IRQn < 0) {
        SCB->SHP[(static_cast<uint32_t>(IRQn) & 0xF) - 4] = value;
    } else {
        NVIC->IP[static_cast<uint32_t>(IRQn)] = value;
    }
}

// Starts the tick: one SysTick exception every `ticks` core clocks (LOAD + 1), at the lowest
// priority. Returns 1, writing nothing, if `ticks` does not fit the 24-bit counter.
// Out of line in Com/src/core_cm3.cpp, so that the virtual board's tests can call it.
extern "C" uint32_t SysTick_Config(uint32_t ticks);

#endif
