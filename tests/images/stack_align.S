@ CCR.STKALIGN: with it, a frame below an SP 4 bytes off 8-byte alignment
@ starts 4 bytes lower and the stacked xPSR has bit 9 set; without it, the
@ frame starts right below SP and bit 9 is clear. Either return gives the
@ thread its SP back.
#include "record.inc"

    .text
    handler main
    ldr r0, =msp_stack + 508
    mov sp, r0
    store_byte IPR0, 0x80
    store ISER0, 1
    store CCR, 0x200
    store ISPR0, 1
    sync
    put_sp
    store CCR, 0
    store ISPR0, 1
    sync
    put_sp
    store CCR, 0x200
    finish
    bx lr
    .size main, . - main

    handler IRQ0_Handler
    put_sp
    ldr r0, [sp, #28]           @ the stacked xPSR
    and r0, r0, #0x200
    put r0
    bx lr
