// Reset entry, exception vectors and the C run-time start-up.
//
// The vector table sits at flash address 0 (section .isr_vector, placed first by the linker
// script): the initial stack pointer, then 48 handler slots. Word 7, a reserved slot, stays 0
// here; the boot ROM wants the checksum of words 0 to 6 there, which the flash tools, or
// scripts/boot-checksum.sh for tamrisk.bin, put in.

#include "includes.h"

extern "C" {
// From the linker script.
extern uint32_t _sidata; // load address of .data in flash
extern uint32_t _sdata;  // run address range of .data in RAM
extern uint32_t _edata;
extern uint32_t _sbss;   // .bss range in RAM
extern uint32_t _ebss;
extern uint32_t _estack; // top of the 512-byte stack

void Reset_Handler(void);
void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void SVC_Handler(void);
void DebugMon_Handler(void);
void PendSV_Handler(void);
void Default_IRQHandler(void);
}

int main(void);

using Handler = void (*)(void);

struct VectorTable {
    uint32_t *stack_top;
    Handler exceptions[48];
};
static_assert(sizeof(VectorTable) == 49 * 4, "49 words");

extern "C" const VectorTable vector_table; // a global name, for debuggers and the board

__attribute__((section(".isr_vector"), used))
const VectorTable vector_table = {
    &_estack,
    {
        Reset_Handler,
        NMI_Handler,
        HardFault_Handler,
        MemManage_Handler,
        BusFault_Handler,
        UsageFault_Handler,
        nullptr, nullptr, nullptr, nullptr, // reserved; the first is the boot checksum word
        SVC_Handler,
        DebugMon_Handler,
        nullptr,
        PendSV_Handler,
        SysTick_Handler,
        // 33 device interrupts: none is enabled, so any that arrives is unexpected.
        Default_IRQHandler, Default_IRQHandler, Default_IRQHandler, Default_IRQHandler,
        Default_IRQHandler, Default_IRQHandler, Default_IRQHandler, Default_IRQHandler,
        Default_IRQHandler, Default_IRQHandler, Default_IRQHandler, Default_IRQHandler,
        Default_IRQHandler, Default_IRQHandler, Default_IRQHandler, Default_IRQHandler,
        Default_IRQHandler, Default_IRQHandler, Default_IRQHandler, Default_IRQHandler,
        Default_IRQHandler, Default_IRQHandler, Default_IRQHandler, Default_IRQHandler,
        Default_IRQHandler, Default_IRQHandler, Default_IRQHandler, Default_IRQHandler,
        Default_IRQHandler, Default_IRQHandler, Default_IRQHandler, Default_IRQHandler,
        Default_IRQHandler,
    },
};

// Word-by-word loops: the linker script keeps both ranges 4-byte aligned. The compiler must
// not turn them into memcpy/memset calls, since no C library is linked.
__attribute__((optimize("no-tree-loop-distribute-patterns")))
void Reset_Handler(void)
{
    const uint32_t *src = &_sidata;
    for (uint32_t *dst = &_sdata; dst < &_edata; ++dst, ++src) {
        *dst = *src;
    }
    for (uint32_t *dst = &_sbss; dst < &_ebss; ++dst) {
        *dst = 0;
    }
    main();
    while (1) {
    }
}

// A fault or an unexpected exception stops the core in its handler's own loop, so a debugger
// (or the virtual board) sees which one it was. noipa keeps the identical bodies from being
// merged into one.
FW_ENTRY void NMI_Handler(void) { while (1) {} }
FW_ENTRY void HardFault_Handler(void) { while (1) {} }
FW_ENTRY void MemManage_Handler(void) { while (1) {} }
FW_ENTRY void BusFault_Handler(void) { while (1) {} }
FW_ENTRY void UsageFault_Handler(void) { while (1) {} }
FW_ENTRY void SVC_Handler(void) { while (1) {} }
FW_ENTRY void DebugMon_Handler(void) { while (1) {} }
FW_ENTRY void PendSV_Handler(void) { while (1) {} }
FW_ENTRY void Default_IRQHandler(void) { while (1) {} }
