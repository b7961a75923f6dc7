@ A handler that changes PRIMASK and BASEPRI (a critical section) before it
@ returns: the return is an exception return like any other, and the thread
@ goes on with its registers.
#include "record.inc"

    .text
    handler main
    push {r4}
    ldr r4, =0x4A4A4A4A
    store_byte IPR0, 0x80
    store ISER0, 1
    store ISPR0, 1
    sync
    mark 1
    put r4
    svc #0
    mark 2
    put r4
    pop {r4}
    finish
    bx lr
    .size main, . - main

    .macro critical_section
    mrs r0, primask
    cpsid i
    cpsie i
    movs r1, #0x40
    msr basepri, r1
    movs r1, #0
    msr basepri, r1
    msr primask, r0
    .endm

    handler IRQ0_Handler
    entered
    critical_section
    leaving
    bx lr

    handler SVC_Handler
    entered
    cpsid i
    critical_section
    cpsie i
    leaving
    bx lr
