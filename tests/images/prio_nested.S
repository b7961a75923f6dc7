@ Three levels of preemption: each handler is entered with the frame of the
@ one it preempts 32 bytes below its own, LR 0xFFFFFFF9 from thread mode and
@ 0xFFFFFFF1 from a handler, and they return innermost first.
#include "record.inc"

    .text
    handler main
    own_stack
    store_byte IPR0 + 0, 0xC0
    store_byte IPR0 + 1, 0x80
    store_byte IPR0 + 2, 0x40
    store ISER0, 7
    store ISPR0, 1
    sync
    mark 1
    finish
    bx lr
    .size main, . - main

    .macro level name, next
    handler \name
    put lr
    put_sp
    entered
    .ifnb \next
    store ISPR0, \next
    sync
    .endif
    leaving
    bx lr
    .endm

    level IRQ0_Handler, 2
    level IRQ1_Handler, 4
    level IRQ2_Handler
