@ STIR pends the interrupt it names: a disabled one only shows in ISPR and is
@ taken once ISER enables it; one in the second word (IRQ34) as well.
#include "record.inc"

    .text
    handler main
    store_byte IPR0 + 5, 0x80
    store STIR, 5
    sync
    put_word ISPR0
    mark 1
    store ISER0, 1 << 5
    sync
    mark 2
    store ISER1, 1 << 2
    store STIR, 34
    sync
    mark 3
    finish
    bx lr
    .size main, . - main

    handler IRQ5_Handler
    entered
    leaving
    bx lr

    handler IRQ34_Handler
    entered
    leaving
    bx lr
