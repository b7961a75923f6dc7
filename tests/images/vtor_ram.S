@ VTOR moved to a copy of the vector table in RAM: main copies the table,
@ points its SVC entry at `svc_from_ram`, sets VTOR and calls SVC. The
@ handler in flash would wait for ever; the one in RAM's table counts the
@ call in `value` and returns.
    .syntax unified
    .thumb

    .equ VTOR, 0xE000ED08
    .equ ENTRIES, 16

    .bss
    .balign 128                 @ VTOR keeps bits 29:7
    .global ram_vectors
ram_vectors: .space 4 * ENTRIES
    .type ram_vectors, %object
    .size ram_vectors, 4 * ENTRIES
    .global value
value: .space 4
    .type value, %object
    .size value, 4

    .text
    .thumb_func
    .global main
    .type main, %function
main:
    movs r0, #0                 @ the table in flash
    ldr r1, =ram_vectors
    movs r2, #0
1:  ldr r3, [r0, r2]
    str r3, [r1, r2]
    adds r2, r2, #4
    cmp r2, #4 * ENTRIES
    bne 1b
    ldr r3, =svc_from_ram
    str r3, [r1, #4 * 11]       @ SVCall
    ldr r0, =VTOR
    str r1, [r0]
    svc #0
    bx lr
    .size main, . - main

    .thumb_func
    .global svc_from_ram
    .type svc_from_ram, %function
svc_from_ram:
    ldr r0, =value
    ldr r1, [r0]
    adds r1, r1, #1
    str r1, [r0]
    bx lr
    .size svc_from_ram, . - svc_from_ram
