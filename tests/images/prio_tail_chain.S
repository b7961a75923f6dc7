@ An exception pended at the running handler's priority waits for its
@ return, then is entered by tail-chaining: with the first one's frame (the
@ same SP) and the same EXC_RETURN in LR, and no thread instruction between.
#include "record.inc"

    .text
    handler main
    own_stack
    store_byte IPR0 + 0, 0x80
    store_byte IPR0 + 1, 0x80
    store ISER0, 3
    store ISPR0, 1
    sync
    mark 1
    finish
    bx lr
    .size main, . - main

    handler IRQ0_Handler
    put_sp
    put lr
    entered
    store ISPR0, 2
    sync
    mark 2
    leaving
    bx lr

    handler IRQ1_Handler
    put_sp
    put lr
    entered
    leaving
    bx lr
