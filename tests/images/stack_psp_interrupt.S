@ An interrupt of a thread on the process stack: the frame goes on PSP, LR is
@ 0xFFFFFFFD, the handler runs on MSP (which nothing was pushed on), and the
@ return unstacks from PSP.
#include "record.inc"

    .text
    handler main
    own_stack
    ldr r0, =psp_stack + 256
    msr psp, r0
    movs r0, #2                 @ SPSEL
    msr control, r0
    isb
    store_byte IPR0, 0x80
    store ISER0, 1
    ldr r12, =0xC0FFEE12
    store ISPR0, 1
    sync
    put r12
    mrs r0, psp
    put r0
    mrs r0, control
    put r0
    put_sp
    movs r0, #0
    msr control, r0
    isb
    finish
    bx lr
    .size main, . - main

    handler IRQ0_Handler
    put lr
    put_sp
    mrs r0, psp
    put r0
    ldr r1, [r0, #16]           @ the stacked r12
    put r1
    entered
    leaving
    bx lr
