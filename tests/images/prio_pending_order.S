@ Which of several pending exceptions goes first when PRIMASK drops: the
@ highest priority, then (TIES: all at one priority) the lowest exception
@ number; with SUBPRIORITY, the subpriority orders those of one group.
#include "record.inc"

    .text
    handler main
#ifdef SUBPRIORITY
    store AIRCR, 0x05FA0500     @ group bits 7:6
    store_byte IPR0 + 0, 0x58   @ all in group 1
    store_byte IPR0 + 1, 0x50
    store_byte IPR0 + 2, 0x48
    store_byte SHPR3 + 2, 0x60  @ PendSV
    store_byte SHPR3 + 3, 0x78  @ SysTick
#else
    store_byte IPR0 + 0, 0x80
    store_byte IPR0 + 1, 0x80
    store_byte IPR0 + 2, 0x80
    store_byte SHPR3 + 2, 0x80
    store_byte SHPR3 + 3, 0x80
#endif
    store ISER0, 7
    cpsid i
    store ISPR0, 4
    store ISPR0, 2
    store ICSR, PENDSVSET
    store ISPR0, 1
    store ICSR, PENDSTSET
    sync
    mark 1
    cpsie i
    isb
    mark 2
    finish
    bx lr
    .size main, . - main

    .irp name, PendSV_Handler, SysTick_Handler, IRQ0_Handler, IRQ1_Handler, IRQ2_Handler
    handler \name
    entered
    leaving
    bx lr
    .endr
