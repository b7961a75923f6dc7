@ Echoes what UART0 receives, driven by its interrupt alone: 8N1 at PCLK /
@ (16 x 3), 20833 baud on the reset clock, FIFOs on with the receive trigger
@ at 8 bytes, IER with receive data, THRE and line status. The handler takes
@ the receive FIFO into a ring of 256 bytes on receive data and character
@ timeout, and refills the transmit FIFO, up to 16 bytes, from the ring when
@ THRE says it emptied (or at once when it is empty as bytes come). Main
@ sleeps in WFI. Each source counts what it saw: rda, cti, thre, rls.
    .syntax unified
    .thumb

    .equ PINSEL0, 0x4002C000
    .equ UART0, 0x4000C000
    .equ RBR, 0x00
    .equ IER, 0x04
    .equ IIR, 0x08
    .equ FCR, 0x08
    .equ LCR, 0x0C
    .equ LSR, 0x14
    .equ ISER0, 0xE000E100

    .bss
    .macro variable name, size
    .global \name
    .type \name, %object
    .size \name, \size
\name: .space \size
    .endm
    variable ring, 256
    variable head, 4        @ bytes received, the next one goes to ring[head & 255]
    variable tail, 4        @ bytes sent
    variable rda, 4
    variable cti, 4
    variable thre, 4
    variable rls, 4

    .text
@ r0 = UART0. Sends from the ring while there is any, 16 bytes at most: the
@ transmit FIFO is empty when this is called.
    .thumb_func
    .type refill, %function
refill:
    push {r4, r5}
    ldr r1, =head
    ldr r2, [r1]
    ldr r1, =tail
    ldr r3, [r1]
    ldr r4, =ring
    movs r5, #16
1:  cmp r3, r2
    beq 2f
    uxtb r12, r3
    ldrb r12, [r4, r12]
    strb r12, [r0, #RBR]    @ THR
    adds r3, #1
    subs r5, #1
    bne 1b
2:  str r3, [r1]
    pop {r4, r5}
    bx lr
    .size refill, . - refill

    .thumb_func
    .global IRQ5_Handler
    .type IRQ5_Handler, %function
IRQ5_Handler:
    push {r4, lr}
    ldr r0, =UART0
next:
    ldrb r4, [r0, #IIR]
    tst r4, #1              @ nothing pending
    bne done
    and r4, r4, #0x0E
    cmp r4, #0x06           @ line status
    beq line_status
    cmp r4, #0x02           @ THRE
    beq tx_empty
    @ receive data (0x4) or character timeout (0xC): take what waits
    ldr r1, =rda
    cmp r4, #0x0C
    it eq
    ldreq r1, =cti
    ldr r2, [r1]
    adds r2, #1
    str r2, [r1]
    ldr r1, =head
    ldr r2, [r1]
    ldr r3, =ring
1:  ldrb r12, [r0, #LSR]
    tst r12, #0x01          @ DR
    beq 2f
    ldrb r12, [r0, #RBR]
    push {r4}
    uxtb r4, r2
    strb r12, [r3, r4]
    pop {r4}
    adds r2, #1
    b 1b
2:  str r2, [r1]
    ldrb r12, [r0, #LSR]
    tst r12, #0x20          @ THRE: the FIFO is empty, no THRE will come to refill it
    beq next
    bl refill
    b next
tx_empty:
    ldr r1, =thre
    ldr r2, [r1]
    adds r2, #1
    str r2, [r1]
    bl refill
    b next
line_status:
    ldr r1, =rls
    ldr r2, [r1]
    adds r2, #1
    str r2, [r1]
    ldrb r12, [r0, #LSR]    @ clears it
    b next
done:
    pop {r4, pc}
    .size IRQ5_Handler, . - IRQ5_Handler

    .thumb_func
    .global main
    .type main, %function
main:
    ldr r0, =PINSEL0
    ldr r1, [r0]
    orr r1, r1, #0x50       @ P0.2 TXD0, P0.3 RXD0
    str r1, [r0]
    ldr r0, =UART0
    movs r1, #0x83
    strb r1, [r0, #LCR]
    movs r1, #3
    strb r1, [r0, #RBR]     @ DLL
    movs r1, #0
    strb r1, [r0, #IER]     @ DLM
    movs r1, #0x03
    strb r1, [r0, #LCR]
    movs r1, #0x87          @ FIFOs on and cleared, receive trigger 8
    strb r1, [r0, #FCR]
    movs r1, #0x07
    strb r1, [r0, #IER]
    ldr r0, =ISER0
    movs r1, #1 << 5
    str r1, [r0]
    .global sleep_loop
    .type sleep_loop, %object
sleep_loop:
    wfi
    b sleep_loop
    .size main, . - main
