@ WFE, YIELD and SEV are hints, not undefined instructions: WFE returns at
@ once when SEV or an exception entry and return has set the event register.
#include "record.inc"

    .text
    handler main
    sev
    wfe
    yield
    mark 1
    store_byte IPR0, 0x80
    store ISER0, 1
    store ISPR0, 1
    sync
    wfe                         @ the exception set the event register
    mark 2
    finish
    bx lr
    .size main, . - main

    handler IRQ0_Handler
    entered
    leaving
    bx lr
