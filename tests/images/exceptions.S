@ Exceptions must be invisible to the code they interrupt. `kernel` mixes all
@ registers, the flags and IT blocks into one checksum; run once without the
@ tick and once with a tick every few dozen cycles, it must give the same sum.
@ One IT block straddles a 1 KiB page, so that a translation block starts
@ inside it, and the loop runs with the stack 4 bytes off 8-byte alignment
@ for part of each pass.
    .syntax unified
    .thumb

    .text
    .thumb_func
    .global main
    .type main, %function
main:
    bx lr

    .size main, . - main

@ Counts, and clobbers everything the exception frame saves.
    .thumb_func
    .global SysTick_Handler
    .type SysTick_Handler, %function
SysTick_Handler:
    ldr r0, =ticks
    ldr r1, [r0]
    adds r1, r1, #1
    str r1, [r0]
    ldr r2, =0xDEADBEEF
    mov r3, r2
    mov r12, r2
    movs r0, #0
    cmp r0, #1                  @ N set, Z and C clear
    bx lr

@ kernel(passes) -> checksum
    .thumb_func
    .global kernel
    .size SysTick_Handler, . - SysTick_Handler
    .type kernel, %function
kernel:
    push {r4-r11, lr}
    mov r12, r0
    ldr r0, =0x12345678
    ldr r1, =0x9ABCDEF0
    ldr r2, =0x0F1E2D3C
    ldr r3, =0x4B5A6978
    ldr r4, =0x87969F0E
    ldr r5, =0xC3D2E1F0
    ldr r6, =0x11223344
    ldr r7, =0x55667788
    ldr r8, =0x99AABBCC
    ldr r9, =0xDDEEFF00
    ldr r10, =0x13579BDF
    ldr r11, =0x2468ACE0
    ldr lr, =0x0BADF00D
    cmp r0, r1
    b pass

    .balign 1024
    .space 1022
pass:
    itete hi                    @ the last halfword of a page
    addhi r4, r4, r0            @ the first of the next
    subls r5, r5, r1
    eorhi r6, r6, r2
    rorls r7, r7, #3
    adds r0, r0, r1
    adcs r2, r2, r3
    eors r3, r3, r0
    push {r10}
    add lr, lr, r2
    cmp r2, r3
    ittt lo
    addlo r8, r8, #1
    eorlo r9, r9, r8
    mvnlo r10, r10
    pop {r11}
    sbcs r11, r11, r4
    lsls r1, r1, #1
    it cs
    orrcs r1, r1, #1
    add r10, r10, r11, ror #7
    eor r0, r0, lr
    cmp r5, r6
    subs r12, r12, #1
    bne pass

    eors r0, r0, r1
    eors r0, r0, r2
    eors r0, r0, r3
    eors r0, r0, r4
    eors r0, r0, r5
    eors r0, r0, r6
    eors r0, r0, r7
    eor r0, r0, r8
    eor r0, r0, r9
    eor r0, r0, r10
    eor r0, r0, r11
    eor r0, r0, lr
    mrs r1, apsr
    eor r0, r0, r1
    pop {r4-r11, pc}

    .size kernel, . - kernel