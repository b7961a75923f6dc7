@ One function for each kind of store the core makes to RAM (tests/board/
@ ram_code_test.cpp): each writes to the 8 bytes at r0, cleared by the test.
    .syntax unified
    .thumb

    .text
    .macro function name
    .thumb_func
    .global \name
    .type \name, %function
\name:
    .endm

function store_word
    ldr r1, =0x44332211
    str r1, [r0]
    bx lr

function store_word_unaligned
    ldr r1, =0x44332211
    str r1, [r0, #1]
    bx lr

function store_halfword
    movw r1, #0x2211
    strh r1, [r0, #2]
    bx lr

function store_byte
    movs r1, #0xAB
    strb r1, [r0, #5]
    bx lr

function store_double
    ldr r2, =0x44332211
    ldr r3, =0x88776655
    strd r2, r3, [r0]
    bx lr

function store_multiple
    ldr r2, =0x44332211
    ldr r3, =0x88776655
    stm r0!, {r2, r3}
    bx lr

@ Returns STREX's status: 0, the store made.
function store_exclusive
    ldr r1, =0x44332211
    ldrex r2, [r0]
    strex r3, r1, [r0]
    mov r0, r3
    bx lr

function main
    bx lr
