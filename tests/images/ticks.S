@ The tick the test images share: `ticks` for their SysTick handlers to count
@ in, and calls for the tests to start and stop it.
    .syntax unified
    .thumb

    .bss
    .global ticks
    .align 2
ticks: .space 4
    .type ticks, %object
    .size ticks, 4

    .text
@ start_ticks(period): SysTick every `period` core cycles, at the highest
@ configurable priority.
    .thumb_func
    .global start_ticks
    .type start_ticks, %function
start_ticks:
    ldr r1, =0xE000E010
    subs r0, r0, #1
    str r0, [r1, #4]            @ LOAD
    movs r0, #0
    str r0, [r1, #8]            @ VAL
    ldr r2, =0xE000ED23
    strb r0, [r2]               @ SHP[11]
    movs r0, #7
    str r0, [r1]                @ CTRL
    bx lr
    .size start_ticks, . - start_ticks

    .thumb_func
    .global stop_ticks
    .type stop_ticks, %function
stop_ticks:
    ldr r1, =0xE000E010
    movs r0, #0
    str r0, [r1]
    bx lr
    .size stop_ticks, . - stop_ticks
