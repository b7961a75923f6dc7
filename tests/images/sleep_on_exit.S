@ SCR.SLEEPONEXIT: a return to thread mode goes back to sleep without running
@ the thread, tick after tick, until a handler clears it (at the third).
#include "record.inc"

    .bss
    .align 2
    .global ticks
ticks: .space 4
    .type ticks, %object
    .size ticks, 4

    .text
    handler main
    store SCR, 2                @ SLEEPONEXIT
    store SYST_RVR, 20000 - 1   @ 5 ms
    store SYST_CVR, 0
    store SYST_CSR, 7
    wfi
    put_word ticks
    mark 1
    finish
    bx lr
    .size main, . - main

    handler SysTick_Handler
    entered
    ldr r0, =ticks
    ldr r1, [r0]
    adds r1, r1, #1
    str r1, [r0]
    cmp r1, #3
    bne 1f
    store SCR, 0
    store SYST_CSR, 0
1:  leaving
    bx lr
