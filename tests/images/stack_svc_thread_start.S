@ How an RTOS starts its first thread: SVC from thread mode on MSP (LR
@ 0xFFFFFFF9), the handler points PSP at a frame it made and returns with
@ 0xFFFFFFFD; the thread starts with the frame's registers, on PSP.
#include "record.inc"

    .text
    handler main
    own_stack
    ldr r2, =psp_stack + 256 - 32
    movs r0, #0xA0
    str r0, [r2, #0]            @ r0
    movs r0, #0xA1
    str r0, [r2, #4]
    movs r0, #0xA2
    str r0, [r2, #8]
    movs r0, #0xA3
    str r0, [r2, #12]           @ r3
    movs r0, #0xAC
    str r0, [r2, #16]           @ r12
    ldr r0, =0xFFFFFFFF
    str r0, [r2, #20]           @ lr
    ldr r0, =thread
    bic r0, r0, #1
    str r0, [r2, #24]           @ the return address
    ldr r0, =0x01000000         @ xPSR: Thumb
    str r0, [r2, #28]
    svc #0
    b .
    .size main, . - main

    handler SVC_Handler
    put lr
    entered
    ldr r0, =psp_stack + 256 - 32
    msr psp, r0
    leaving
    ldr lr, =0xFFFFFFFD
    bx lr

    handler thread
    put r0
    put r3
    put r12
    mrs r0, control
    put r0
    put_sp
    mrs r0, ipsr
    put r0
    mrs r0, msp
    put r0
    finish
    b idle
    .size thread, . - thread
