@ The NVIC's and the SCB's registers as the LPC1768 implements them: ICTR,
@ the set and clear pairs over 35 interrupts (the rest read 0), priorities
@ with bits 7:3 only, ICSR's set and clear bits for PendSV and SysTick.
@ Nothing is taken: everything is disabled or held by PRIMASK.
#include "record.inc"

    .text
    handler main
    put_word ICTR
    store ISER0, 0xFFFFFFFF
    put_word ISER0
    put_word ICER0
    store ICER0, 0xFFFFFFFE
    put_word ISER0
    store ICER0, 1
    put_word ISER0
    store ISER1, 0xFFFFFFFF
    put_word ISER1
    put_word ICER1
    store ICER1, 0xFFFFFFFF
    put_word ISER1
    store ISPR0, 0x80000006
    put_word ISPR0
    put_word ICPR0
    store ICPR0, 0x80000002
    put_word ISPR0
    store ICPR0, 0xFFFFFFFF
    store ISPR1, 0xFFFFFFFF
    put_word ISPR1
    store ICPR1, 0xFFFFFFFF
    put_word ISPR1
    put_word IABR0
    store_byte IPR0 + 1, 0xFF
    put_word IPR0
    store IPR0, 0xFFFFFFFF
    put_word IPR0
    store IPR8, 0xFFFFFFFF      @ IRQ32 to IRQ34, and no IRQ35
    put_word IPR8
    store_byte SHPR3 + 2, 0xFF
    store_byte SHPR3 + 3, 0x7F
    put_word SHPR3
    store_byte SHPR2 + 3, 0xFF
    put_word SHPR2
@ Bits 31:25 only: in thread mode RETTOBASE is UNKNOWN.
    cpsid i
    store ICSR, PENDSVSET
    put_bits ICSR, 0xFE000000
    store ICSR, PENDSVSET >> 1  @ PENDSVCLR
    put_bits ICSR, 0xFE000000
    store ICSR, PENDSTSET
    put_bits ICSR, 0xFE000000
    store ICSR, PENDSTSET >> 1  @ PENDSTCLR
    put_bits ICSR, 0xFE000000
    cpsie i
    store IPR0, 0
    store IPR8, 0
    store SHPR2, 0
    store SHPR3, 0
    finish
    bx lr
    .size main, . - main
