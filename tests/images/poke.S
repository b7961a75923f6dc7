@ One register access per call, for tests that drive the chip's registers
@ through the core as the firmware would: poke(address, value) stores a word,
@ peek(address) loads one.
    .syntax unified
    .thumb

    .text
    .thumb_func
    .global main
    .type main, %function
main:
    bx lr
    .size main, . - main

    .thumb_func
    .global poke
    .type poke, %function
poke:
    str r1, [r0]
    bx lr
    .size poke, . - poke

    .thumb_func
    .global peek
    .type peek, %function
peek:
    ldr r0, [r0]
    bx lr
    .size peek, . - peek
