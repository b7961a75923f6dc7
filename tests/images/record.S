@ The record the exception-model images leave for their test (record.inc).
#include "record.inc"

    .bss
    .align 2
    .global out
out: .space 4 * 64
    .type out, %object
    .size out, 4 * 64
    .global out_n
out_n: .space 4
    .type out_n, %object
    .size out_n, 4
    .global done
done: .space 4
    .type done, %object
    .size done, 4

@ Stacks at known addresses, for the SP values the handlers log.
    .align 3
    .global msp_stack
msp_stack: .space 512
    .type msp_stack, %object
    .size msp_stack, 512
    .global psp_stack
psp_stack: .space 256
    .type psp_stack, %object
    .size psp_stack, 256

    .text
@ out[out_n++] = r3; the macros save r0 to r3 and lr around the call. The
@ flags change: nothing here keeps them across a log (an MSR to keep them
@ would make every handler one that runs MSR, which is a rule of its own).
@ A full record drops the word (the test sees out_n stop at 64).
    .thumb_func
    .type record_r3, %function
    .global record_r3
record_r3:
    ldr r0, =out_n
    ldr r1, [r0]
    cmp r1, #64
    bhs 1f
    ldr r2, =out
    str r3, [r2, r1, lsl #2]
    adds r1, r1, #1
    str r1, [r0]
1:  bx lr
    .size record_r3, . - record_r3
