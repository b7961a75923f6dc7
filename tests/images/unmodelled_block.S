@ Accesses to blocks the board does not model, in the middle of one block of
@ code, each instruction labelled so that a warning or a fault can be checked
@ for its exact PC: a write and a read of SSP0, then a write to reserved APB0
@ space. Under --strict the first one is a precise bus fault; `after` counts
@ the instructions past it that ran.
    .syntax unified
    .thumb

    .macro label name
    .global \name
    .type \name, %object
\name:
    .endm

    .bss
    .global after
    .align 2
after: .space 4
    .type after, %object
    .size after, 4

    .text
    .thumb_func
    .global main
    .type main, %function
main:
    ldr r0, =0x40088000         @ SSP0
    ldr r3, =after
    movs r1, #7
    adds r2, r1, #1
    label ssp_write
    str r1, [r0, #8]            @ SSP0's DR
    str r2, [r3]
    label ssp_read
    ldr r2, [r0, #12]           @ SSP0's SR
    ldr r0, =0x40014000         @ reserved
    label reserved_write
    str r1, [r0, #4]
1:  b 1b
    .size main, . - main
