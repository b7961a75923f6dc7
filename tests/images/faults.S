@ One way for the firmware to fault, chosen at build time. The faulting
@ instruction is labelled `fault_at`, so that the board's report can be
@ checked for its exact PC. ENABLE_FAULTS turns MemManage, BusFault and
@ UsageFault on in SHCSR first; without it they escalate to HardFault.
    .syntax unified
    .thumb

@ A code label the tests find by name (typed as an object, which the board's
@ symbol table keeps and which leaves the function around it the owner).
    .macro label name
    .global \name
    .type \name, %object
\name:
    .endm

    .equ SHCSR, 0xE000ED24
    .equ CCR, 0xE000ED14
    .equ VTOR, 0xE000ED08
    .equ UNMAPPED, 0x30000000   @ in the SRAM region, where nothing answers

    .bss
    .global value
    .align 2
value: .space 4
    .type value, %object
    .size value, 4
    .global status
status: .space 32
    .type status, %object
    .size status, 32

    .text
    .thumb_func
    .global main
    .type main, %function
main:
    push {lr}
#ifdef ENABLE_FAULTS
    ldr r0, =SHCSR
    ldr r1, =0x00070000         @ MEMFAULTENA, BUSFAULTENA, USGFAULTENA
    str r1, [r0]
#endif
#ifdef SET_CCR
    ldr r0, =CCR
    ldr r1, =SET_CCR
    str r1, [r0]
#endif
    bl fault_site
    pop {pc}
    .size main, . - main

    .thumb_func
    .global fault_site
    .type fault_site, %function
fault_site:
#if defined(FAULT_UNDEFINED) || defined(FAULT_LOCKUP)
    label fault_at
    udf #1
#elif defined(FAULT_DSP)
    label fault_at
    .inst.w 0xFA80F001          @ sadd8 r0, r0, r1: not on a Cortex-M3
#elif defined(FAULT_COPROCESSOR)
    label fault_at
    .inst.w 0xEE300A20          @ vadd.f32 s0, s0, s1: the core has no FPU
#elif defined(FAULT_ARM_STATE)
    ldr r0, =arm_target
    bics r0, r0, #1             @ an even target means ARM state
    bx r0
    label arm_target
    nop
#elif defined(FAULT_UNMAPPED) || defined(FAULT_STATUS)
    ldr r0, =UNMAPPED
    label fault_at
    ldr r0, [r0]
#elif defined(FAULT_FLASH_WRITE)
    movs r0, #0
    label fault_at
    str r0, [r0]
#elif defined(FAULT_FETCH)
    ldr r0, =FAULT_FETCH
    label fault_at
    bx r0
#elif defined(FAULT_SVC) || defined(FAULT_INVPC) || defined(FAULT_UNSTACKING) || defined(FAULT_VECTOR_ARM_STATE)
    label fault_at
    svc #0
#elif defined(FAULT_SVC_MASKED)
    cpsid i
    label fault_at
    svc #0
#elif defined(FAULT_STACKING)
    ldr r0, =UNMAPPED
    mov sp, r0
    svc #0
    label fault_at              @ the return address the frame would hold
    nop
#elif defined(FAULT_VECTOR_TABLE)
    ldr r0, =VTOR
    ldr r1, =UNMAPPED
    str r1, [r0]
    svc #0
    label fault_at
    nop
#elif defined(FAULT_UNALIGNED_LDM)
    ldr r0, =status + 1
    label fault_at
    ldm r0, {r1, r2}
#elif defined(FAULT_UNALIGNED_LDRD)
    ldr r0, =status + 2
    label fault_at
    ldrd r1, r2, [r0]
#elif defined(FAULT_UNALIGNED_LDR)
    adr r0, bytes
    adds r0, r0, #1
    label fault_at
    ldr r1, [r0]                @ unaligned: allowed unless CCR.UNALIGN_TRP
    ldr r2, =value
    str r1, [r2]
#elif defined(FAULT_DIVIDE)
    movs r1, #7
    movs r2, #0
    label fault_at
    udiv r0, r1, r2             @ 0, unless CCR.DIV_0_TRP
    adds r0, r0, #1
    ldr r2, =value
    str r0, [r2]
#elif defined(FAULT_BKPT)
    label fault_at
    bkpt #0
#elif defined(UNHANDLED_ACCESS)
    ldr r0, =0x40088008         @ SSP0, which this board does not model
    label fault_at
    ldr r0, [r0]
    ldr r1, =value
    str r0, [r1]
#endif
    bx lr
    .balign 4
bytes: .byte 0x11, 0x22, 0x33, 0x44, 0x55
    .balign 2
    .size fault_site, . - fault_site

#ifdef FAULT_LOCKUP
    .thumb_func
    .global HardFault_Handler
    .type HardFault_Handler, %function
HardFault_Handler:
    label lockup_at
    udf #2
    .size HardFault_Handler, . - HardFault_Handler
#endif

#if defined(FAULT_INVPC) || defined(FAULT_UNSTACKING)
    .thumb_func
    .global SVC_Handler
    .type SVC_Handler, %function
SVC_Handler:
#ifdef FAULT_INVPC
    ldr r0, =0xFFFFFFF5         @ no EXC_RETURN has this value
    label return_at
    bx r0
#else
    ldr r0, =UNMAPPED
    mov sp, r0
    label return_at
    bx lr
#endif
    .size SVC_Handler, . - SVC_Handler
#endif

#if defined(FAULT_VECTOR_ARM_STATE) || defined(HARDFAULT_VECTOR_ARM_STATE)
@ The SVC or HardFault vector points here with bit 0 clear (a label typed as
@ data).
    label arm_state_handler
    b .
#endif

#ifdef FAULT_STATUS
@ Shows the fault status registers as the handler finds them, then as it
@ leaves them after writing their bits back (write one to clear):
@ status = CFSR, HFSR, BFAR, MMFAR, SHCSR, CFSR after, HFSR after.
    .thumb_func
    .global FAULT_STATUS
    .type FAULT_STATUS, %function
FAULT_STATUS:
    ldr r0, =0xE000ED28
    ldr r1, =status
    ldr r2, [r0]                @ CFSR
    str r2, [r1]
    ldr r3, [r0, #4]            @ HFSR
    str r3, [r1, #4]
    ldr r12, [r0, #16]          @ BFAR
    str r12, [r1, #8]
    ldr r12, [r0, #12]          @ MMFAR
    str r12, [r1, #12]
    ldr r12, [r0, #-4]          @ SHCSR
    str r12, [r1, #16]
    str r2, [r0]
    str r3, [r0, #4]
    ldr r2, [r0]
    str r2, [r1, #20]
    ldr r3, [r0, #4]
    str r3, [r1, #24]
    b .
    .size FAULT_STATUS, . - FAULT_STATUS
#endif
