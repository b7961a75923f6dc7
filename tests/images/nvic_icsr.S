@ ICSR as handlers read it: VECTACTIVE, RETTOBASE (no other exception
@ active), VECTPENDING (the highest pending, whether or not it can preempt)
@ and ISRPENDING (an external interrupt pending).
#include "record.inc"

    .text
    handler main
    store_byte IPR0 + 0, 0x40
    store_byte IPR0 + 1, 0x80
    store_byte IPR0 + 2, 0x20
    store ISER0, 7
    store ISPR0, 1
    sync
    mark 1
    finish
    bx lr
    .size main, . - main

    handler IRQ0_Handler
    entered
    store ISPR0, 2              @ lower priority: stays pending
    sync
    put_word ICSR
    store ISPR0, 4              @ higher: preempts
    sync
    leaving
    bx lr

    handler IRQ1_Handler
    entered
    put_word ICSR
    leaving
    bx lr

    handler IRQ2_Handler
    entered
    put_word ICSR
    leaving
    bx lr
