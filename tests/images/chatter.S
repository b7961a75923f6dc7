@ Talks for ever: UART0 (P0.2 TXD0) sends 'A' to 'Z' and CR LF again and
@ again, 8N1 at PCLK / 16 (62500 baud on the reset clock), as fast as the
@ line takes it: a firmware whose run writes the most serial bytes.
    .syntax unified
    .thumb

    .equ PINSEL0, 0x4002C000
    .equ UART0, 0x4000C000
    .equ THR, 0x00
    .equ DLM, 0x04
    .equ FCR, 0x08
    .equ LCR, 0x0C
    .equ LSR, 0x14

    .text
    .thumb_func
    .global main
    .type main, %function
main:
    ldr r0, =PINSEL0
    ldr r1, [r0]
    orr r1, r1, #0x10           @ P0.2 TXD0
    str r1, [r0]
    ldr r0, =UART0
    movs r1, #0x83              @ 8N1, DLAB
    strb r1, [r0, #LCR]
    movs r1, #1
    strb r1, [r0, #THR]         @ DLL = 1
    movs r1, #0
    strb r1, [r0, #DLM]
    movs r1, #0x03
    strb r1, [r0, #LCR]
    movs r1, #0x07              @ FIFOs on and cleared
    strb r1, [r0, #FCR]
1:  movs r2, #'A'
2:  bl send
    adds r2, r2, #1
    cmp r2, #'Z'
    bls 2b
    movs r2, #'\r'
    bl send
    movs r2, #'\n'
    bl send
    b 1b
    .size main, . - main

@ send(r2): waits for the holding register, then writes the byte.
    .thumb_func
    .type send, %function
send:
    ldrb r1, [r0, #LSR]
    tst r1, #0x20               @ THRE
    beq send
    strb r2, [r0, #THR]
    bx lr
    .size send, . - send
