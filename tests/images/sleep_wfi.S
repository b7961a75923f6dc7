@ WFI sleeps until an exception is pending that would be taken, for as long
@ as it takes: one SysTick after 60 ms of nothing wakes it once. With
@ PRIMASK set (MASKED), the pending tick wakes it without being taken, and
@ is taken at `cpsie i`.
#include "record.inc"

    .bss
    .align 2
    .global ticks
ticks: .space 4
    .type ticks, %object
    .size ticks, 4
    .global wakes
wakes: .space 4
    .type wakes, %object
    .size wakes, 4

    .text
    handler main
#ifdef MASKED
    cpsid i
#endif
    store SYST_RVR, 240000 - 1  @ 60 ms at the 4 MHz reset clock
    store SYST_CVR, 0
    store SYST_CSR, 7
    ldr r2, =wakes
1:  wfi
    ldr r0, [r2]
    adds r0, r0, #1
    str r0, [r2]
#ifdef MASKED
    ldr r0, =ICSR
    ldr r0, [r0]
    tst r0, #PENDSTSET
#else
    ldr r0, =ticks
    ldr r0, [r0]
    cmp r0, #0
#endif
    beq 1b
    put_word wakes
    put_word ticks
#ifdef MASKED
    cpsie i
    isb
    put_word ticks
#endif
    finish
    bx lr
    .size main, . - main

    handler SysTick_Handler
    entered
    store SYST_CSR, 0           @ once
    ldr r0, =ticks
    ldr r1, [r0]
    adds r1, r1, #1
    str r1, [r0]
    leaving
    bx lr
