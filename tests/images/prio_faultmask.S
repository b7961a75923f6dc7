@ FAULTMASK holds even a priority 0 interrupt but not NMI; `cpsie f` lets
@ the held one in; an exception return (but NMI's) clears FAULTMASK.
#include "record.inc"

    .text
    handler main
    store ISER0, 3              @ IRQ0 and IRQ1 at priority 0
    cpsid f
    store ISPR0, 1
    sync
    mark 1
    store ICSR, NMIPENDSET
    sync
    mark 2
    cpsie f
    isb
    mark 3
    store ISPR0, 2
    sync
    mrs r0, faultmask
    put r0
    finish
    bx lr
    .size main, . - main

    handler NMI_Handler
    entered
    leaving
    bx lr

    handler IRQ0_Handler
    entered
    leaving
    bx lr

    handler IRQ1_Handler
    entered
    cpsid f
    mrs r0, faultmask
    put r0
    leaving
    bx lr
