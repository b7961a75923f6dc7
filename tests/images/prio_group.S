@ With AIRCR.PRIGROUP 5 (group priority bits 7:6, subpriority 5:0), only a
@ higher group priority preempts. A write without VECTKEY is ignored.
#include "record.inc"

    .text
    handler main
    store AIRCR, 0x00000500     @ no key
    put_word AIRCR
    store AIRCR, 0x05FA0500
    put_word AIRCR
    store_byte IPR0 + 0, 0x60   @ IRQ0: group 1, subpriority 0x20
    store_byte IPR0 + 1, 0x40   @ IRQ1: group 1, subpriority 0
    store_byte IPR0 + 2, 0x20   @ IRQ2: group 0
    store ISER0, 7
    store ISPR0, 1
    sync
    mark 1
    finish
    bx lr
    .size main, . - main

    handler IRQ0_Handler
    entered
    store ISPR0, 2              @ a lower subpriority value, the same group
    sync
    mark 2
    store ISPR0, 4              @ a higher group
    sync
    mark 3
    leaving
    bx lr

    handler IRQ1_Handler
    entered
    leaving
    bx lr

    handler IRQ2_Handler
    entered
    leaving
    bx lr
