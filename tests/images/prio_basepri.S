@ BASEPRI 0x80 holds SysTick at priority 0x80 (no tick taken in some five
@ periods, one left pending) but not an interrupt at 0x40; the pending tick
@ is taken as soon as `msr basepri` lowers the mask.
#include "record.inc"

    .bss
    .align 2
    .global ticks
ticks: .space 4
    .type ticks, %object
    .size ticks, 4

    .text
    handler main
    store_byte SHPR3 + 3, 0x80
    store_byte IPR0, 0x40
    store ISER0, 1
    movs r0, #0x80
    msr basepri, r0
    store SYST_RVR, 1999        @ a tick every 2000 cycles
    store SYST_CVR, 0
    store SYST_CSR, 7
    ldr r2, =5000               @ at least two cycles a turn
1:  subs r2, r2, #1
    bne 1b
    store SYST_CSR, 0           @ no more ticks; the one pending stays
    put_word ticks
    ldr r0, =ICSR
    ldr r0, [r0]
    ubfx r0, r0, #26, #1        @ PENDSTSET
    put r0
    store ISPR0, 1              @ above the mask: taken at once
    sync
    mark 1
    movs r0, #0
    msr basepri, r0
    isb
    put_word ticks
    finish
    bx lr
    .size main, . - main

    handler SysTick_Handler
    entered
    ldr r0, =ticks
    ldr r1, [r0]
    adds r1, r1, #1
    str r1, [r0]
    leaving
    bx lr

    handler IRQ0_Handler
    entered
    leaving
    bx lr
