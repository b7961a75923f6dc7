@ Coverage's test image, with line information (-g): each line below is one
@ instruction, so that the lines that run and how often are plain from the
@ code. A loop's branch goes both ways; a check goes one way only, so that a
@ call after it never runs; a function nothing calls; an SVC handler whose
@ count the caller checks. main returns to crt0's idle loop, which has no lines.
    .syntax unified
    .thumb
    .text

    .thumb_func
    .global main
    .type main, %function
main:
    push {r4, lr}
    movs r4, #0
    movs r0, #3
1:  bl count
    subs r0, #1
    bne 1b
    cmp r0, #0
    beq 2f
    bl never
2:  svc #0
    cbnz r4, 3f
    movs r0, #9
3:  pop {r4, pc}
    .size main, . - main

    .thumb_func
    .type count, %function
count:
    adds r2, #1
    bx lr
    .size count, . - count

    .thumb_func
    .type never, %function
never:
    movs r0, #1
    bx lr
    .size never, . - never

@ r4 is not in the exception's frame: the caller sees the handler's change.
    .thumb_func
    .global SVC_Handler
    .type SVC_Handler, %function
SVC_Handler:
    adds r4, #1
    bx lr
    .size SVC_Handler, . - SVC_Handler
