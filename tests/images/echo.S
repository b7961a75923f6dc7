@ Echoes what each UART receives back to its sender: UART0 (P0.2 TXD0, P0.3
@ RXD0) and UART1 (P2.0 TXD1, P2.1 RXD1), 8N1 at PCLK / (16 x 3), 20833 baud
@ on the reset clock. Polls both receivers in turn, for ever.
    .syntax unified
    .thumb

    .equ PINSEL0, 0x4002C000
    .equ PINSEL4, 0x4002C010
    .equ UART0, 0x4000C000
    .equ UART1, 0x40010000
    .equ RBR, 0x00
    .equ DLM, 0x04
    .equ FCR, 0x08
    .equ LCR, 0x0C
    .equ LSR, 0x14

    .text
@ uart_init(base): 8N1, divisor 3, FIFOs on and cleared.
    .thumb_func
    .type uart_init, %function
uart_init:
    movs r1, #0x83
    strb r1, [r0, #LCR]
    movs r1, #3
    strb r1, [r0, #RBR]         @ DLL
    movs r1, #0
    strb r1, [r0, #DLM]
    movs r1, #0x03
    strb r1, [r0, #LCR]
    movs r1, #0x07
    strb r1, [r0, #FCR]
    bx lr
    .size uart_init, . - uart_init

@ echo_one(base): sends back the byte waiting in the receiver, if any.
    .thumb_func
    .type echo_one, %function
echo_one:
    ldrb r1, [r0, #LSR]
    tst r1, #0x01               @ DR
    beq 2f
    ldrb r2, [r0, #RBR]
1:  ldrb r1, [r0, #LSR]
    tst r1, #0x20               @ THRE
    beq 1b
    strb r2, [r0, #RBR]         @ THR
2:  bx lr
    .size echo_one, . - echo_one

    .thumb_func
    .global main
    .type main, %function
main:
    ldr r0, =PINSEL0
    ldr r1, [r0]
    orr r1, r1, #0x50           @ P0.2 TXD0, P0.3 RXD0
    str r1, [r0]
    ldr r0, =PINSEL4
    ldr r1, [r0]
    orr r1, r1, #0x0A           @ P2.0 TXD1, P2.1 RXD1
    str r1, [r0]
    ldr r0, =UART0
    bl uart_init
    ldr r0, =UART1
    bl uart_init
    .global echo_loop
    .type echo_loop, %object
echo_loop:
    ldr r0, =UART0
    bl echo_one
    ldr r0, =UART1
    bl echo_one
    b echo_loop
    .size main, . - main
