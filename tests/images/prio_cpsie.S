@ An interrupt pended under PRIMASK is taken as soon as `cpsie i` clears it,
@ in thread mode and in a handler; its pending bit goes and its active bit
@ comes on entry.
#include "record.inc"

    .text
    handler main
    store_byte IPR0 + 0, 0x80
    store_byte IPR0 + 1, 0x40
    store_byte IPR0 + 2, 0x20
    store ISER0, 7
    cpsid i
    store ISPR0, 1
    sync
    put_word ISPR0
    put_word IABR0
    mark 1
    cpsie i
    isb
    mark 2
    store ISPR0, 2
    sync
    mark 6
    finish
    bx lr
    .size main, . - main

    handler IRQ0_Handler
    entered
    put_word ISPR0
    put_word IABR0
    leaving
    bx lr

    handler IRQ1_Handler
    entered
    cpsid i
    store ISPR0, 4              @ would preempt but for PRIMASK
    sync
    mark 3
    cpsie i
    isb
    mark 4
    leaving
    bx lr

    handler IRQ2_Handler
    entered
    put_word IABR0              @ both active
    leaving
    bx lr
