@ PendSV set through ICSR.PENDSVSET in an SVC handler runs after it returns,
@ at the lowest priority; SysTick set through PENDSTSET preempts PendSV.
@ Each handler reads SHCSR's active bits and ICSR.
#include "record.inc"

    .text
    handler main
    store_byte SHPR3 + 2, 0xF8  @ PendSV lowest
    store_byte SHPR3 + 3, 0x40  @ SysTick
    svc #0
    mark 1
    finish
    bx lr
    .size main, . - main

    handler SVC_Handler
    entered
    store ICSR, PENDSVSET
    sync
    put_word SHCSR
    put_word ICSR
    leaving
    bx lr

    handler PendSV_Handler
    entered
    put_word SHCSR
    store ICSR, PENDSTSET
    sync
    mark 2
    leaving
    bx lr

    handler SysTick_Handler
    entered
    put_word SHCSR
    put_word ICSR
    leaving
    bx lr
