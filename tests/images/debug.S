@ A loop for the debugger's tests: ten instructions a pass (two of them
@ wide, three of them an IT block), labels on the instructions the tests stop
@ at, and a tick whose handler counts and lights LED 1's pin.
    .syntax unified
    .thumb

@ A code label the tests find by name. Typed as an object, which the board's
@ symbol table keeps (it drops untyped symbols), and which leaves the
@ function around it the owner of its addresses.
    .macro label name
    .global \name
    .type \name, %object
\name:
    .endm

    .text
@ main never returns: r0 counts the passes, r1 sums r0, r2 and r3 count the
@ two arms of the IT block, r4 mixes r1 in.
    .thumb_func
    .global main
    .type main, %function
main:
    movs r0, #0
    movs r1, #0
    movs r2, #0
    movs r3, #0
    movs r4, #0
    label loop_top
    adds r0, r0, #1
    adds r1, r1, r0
    cmp r0, #3
    label it_start
    ite lo
    label it_then
    addlo r2, r2, #1
    addhs r3, r3, #1
    label after_it
    eor r4, r4, r1              @ wide
    label before_branch
    nop
    nop
    b loop_top
    .size main, . - main

    .thumb_func
    .global SysTick_Handler
    .type SysTick_Handler, %function
SysTick_Handler:
    ldr r0, =ticks
    ldr r1, [r0]
    adds r1, r1, #1
    str r1, [r0]
    ldr r0, =0x2009C038         @ FIO1SET
    movs r1, #1
    lsls r1, r1, #28            @ P1.28
    str r1, [r0]
    bx lr
    .size SysTick_Handler, . - SysTick_Handler
