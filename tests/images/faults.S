@ One way for the firmware to end, chosen at build time. The faulting
@ instruction sits in `fault_site`, so that the board's report can be checked
@ for the function it names.
    .syntax unified
    .thumb

    .bss
    .global value
    .align 2
value: .space 4
    .type value, %object
    .size value, 4

    .text
    .thumb_func
    .global main
    .type main, %function
main:
    push {lr}
    bl fault_site
    pop {pc}

    .thumb_func
    .global fault_site
    .size main, . - main
    .type fault_site, %function
fault_site:
#if defined(FAULT_UNDEFINED) || defined(FAULT_LOCKUP)
    udf #1
#elif defined(FAULT_DSP)
    .inst.w 0xFA80F001          @ sadd8 r0, r0, r1: not on a Cortex-M3
#elif defined(FAULT_UNMAPPED)
    ldr r0, =0x30000000
    ldr r0, [r0]
#elif defined(FAULT_FLASH_WRITE)
    movs r0, #0
    str r0, [r0]
#elif defined(FAULT_SVC)
    svc #0
#elif defined(UNHANDLED_ACCESS)
    ldr r0, =0x40004004         @ a timer, which this board does not model
    ldr r0, [r0]
    ldr r1, =value
    str r0, [r1]
#endif
    bx lr

    .size fault_site, . - fault_site
#ifdef FAULT_LOCKUP
    .thumb_func
    .global HardFault_Handler
    .type HardFault_Handler, %function
HardFault_Handler:
    udf #2
    .size HardFault_Handler, . - HardFault_Handler
#endif