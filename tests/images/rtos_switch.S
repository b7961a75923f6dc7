@ rtos.c's thread switch: PendSV saves r4 to r11 below the frame on the
@ process stack, asks schedule() for the next thread under the kernel's mask
@ and returns into it; SVC starts the first one the same way.
    .syntax unified
    .thumb

    .text
    .thumb_func
    .global PendSV_Handler
    .type PendSV_Handler, %function
PendSV_Handler:
    mrs r0, psp
    stmdb r0!, {r4-r11}
    ldr r1, =current
    ldr r2, [r1]
    str r0, [r2]
    push {r1, lr}
    movs r0, #0x20              @ rtos.c's CRITICAL
    msr basepri, r0
    bl schedule
    movs r0, #0
    msr basepri, r0
    pop {r1, lr}
    b load
    .size PendSV_Handler, . - PendSV_Handler

    .thumb_func
    .global SVC_Handler
    .type SVC_Handler, %function
SVC_Handler:
    ldr r1, =current
    ldr lr, =0xFFFFFFFD         @ to thread mode, on the process stack
load:
    ldr r2, [r1]
    ldr r0, [r2]
    ldmia r0!, {r4-r11}
    msr psp, r0
    bx lr
    .size SVC_Handler, . - SVC_Handler
