@ Code written into RAM and run there (tests/board/ram_code_test.cpp): a
@ function copied into RAM, called, replaced by another and called again; a
@ loop that rewrites the immediate of a MOVS in RAM and calls it each turn;
@ and a store beside code that has run, which must leave that code as it is.
@ Each writer ends with DSB and ISB, as the architecture asks of code that
@ writes instructions it will run.
    .syntax unified
    .thumb

    .bss
    .balign 4
    .global ram_code
    .type ram_code, %object
ram_code: .space 64
    .size ram_code, 64

    .text
@ The functions copied: movs r0, #1 (or #2); bx lr.
    .balign 4
return_1: .hword 0x2001, 0x4770
return_2: .hword 0x2002, 0x4770

@ Copies the two halfwords at r1 to r0; keeps r0.
    .thumb_func
    .type copy_function, %function
copy_function:
    ldrh r2, [r1]
    strh r2, [r0]
    ldrh r2, [r1, #2]
    strh r2, [r0, #2]
    dsb
    isb
    bx lr
    .size copy_function, . - copy_function

@ r0: where in RAM. Copies return_1 there and calls it, then return_2 and
@ calls it: returns the first result | the second << 8 (0x0201).
    .thumb_func
    .global replace_and_call
    .type replace_and_call, %function
replace_and_call:
    push {r4, r5, lr}
    mov r4, r0
    ldr r1, =return_1
    bl copy_function
    orr r0, r4, #1
    blx r0
    mov r5, r0
    mov r0, r4
    ldr r1, =return_2
    bl copy_function
    orr r0, r4, #1
    blx r0
    orr r0, r5, r0, lsl #8
    pop {r4, r5, pc}
    .size replace_and_call, . - replace_and_call

@ r0: where in RAM, r1: turns. Each turn writes movs r0, #turn (and bx lr)
@ there and calls it; returns the sum of what the calls returned.
    .thumb_func
    .global rewrite_each_turn
    .type rewrite_each_turn, %function
rewrite_each_turn:
    push {r4, r5, r6, lr}
    mov r4, r0
    mov r5, r1
    movs r6, #0
    ldr r1, =0x4770
    strh r1, [r4, #2]
1:  subs r5, #1
    bmi 2f
    orr r1, r5, #0x2000     @ movs r0, #turn
    strh r1, [r4]
    dsb
    isb
    orr r0, r4, #1
    blx r0
    add r6, r0
    b 1b
2:  mov r0, r6
    pop {r4, r5, r6, pc}
    .size rewrite_each_turn, . - rewrite_each_turn

@ r0: where in RAM. Copies return_2 there and calls it, stores a word 8
@ bytes after it, and calls it again: returns both results, the first | the
@ second << 8 (0x0202).
    .thumb_func
    .global store_beside_code
    .type store_beside_code, %function
store_beside_code:
    push {r4, r5, lr}
    mov r4, r0
    ldr r1, =return_2
    bl copy_function
    orr r0, r4, #1
    blx r0
    mov r5, r0
    ldr r1, =0xDEADBEEF
    str r1, [r4, #8]
    orr r0, r4, #1
    blx r0
    orr r0, r5, r0, lsl #8
    pop {r4, r5, pc}
    .size store_beside_code, . - store_beside_code

@ Names the buffer, which the link would otherwise leave out.
    .thumb_func
    .global main
    .type main, %function
main:
    ldr r0, =ram_code
    bx lr
    .size main, . - main
