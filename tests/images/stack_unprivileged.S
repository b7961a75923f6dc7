@ Unprivileged thread mode (CONTROL.nPRIV): `cpsid i` and `msr basepri` are
@ ignored, STIR pends an interrupt under CCR.USERSETMPEND, any other access
@ to the System Control Space is a precise bus fault; SVC gets back to
@ privileged mode.
#include "record.inc"

    .text
    handler main
    own_stack
    store CCR, 0x202            @ USERSETMPEND, STKALIGN
    store SHCSR, 1 << 17        @ BUSFAULTENA
    store_byte IPR0, 0x80
    store ISER0, 1
    movs r0, #1                 @ nPRIV
    msr control, r0
    isb
    cpsid i
    movs r0, #0x80
    msr basepri, r0
    isb
    ldr r3, =STIR
    movs r2, #0
    str r2, [r3]
    sync
    mark 1
    ldr r3, =ICSR
    .global scs_read
    .type scs_read, %object
scs_read:
    ldr r2, [r3]
    mark 2
    svc #0
    mrs r0, control
    put r0
    store CCR, 0x200
    store SHCSR, 0
    finish
    bx lr
    .size main, . - main

    handler IRQ0_Handler
    entered
    mrs r0, primask
    put r0
    mrs r0, basepri
    put r0
    mrs r0, control
    put r0
    leaving
    bx lr

    handler BusFault_Handler
    entered
    put_word CFSR
    put_word BFAR
    store CFSR, 0xFFFFFFFF
    ldr r0, [sp, #24]
    put r0
    adds r0, r0, #2             @ past the 16-bit load
    str r0, [sp, #24]
    leaving
    bx lr

    handler SVC_Handler
    entered
    movs r0, #0
    msr control, r0
    leaving
    bx lr
