@ The DAC on AOUT at 1650 mV (512 of 1024 steps of 3.3 V), for the scenario
@ runner's expect-dac: P0.26 set to AOUT in PINSEL1, then one DACR write.
    .syntax unified
    .thumb

    .text
    .thumb_func
    .global main
    .type main, %function
main:
    ldr r0, =0x4002C004         @ PINSEL1
    ldr r1, [r0]
    orr r1, r1, #0x00200000     @ P0.26: function 2, AOUT
    str r1, [r0]
    ldr r0, =0x4008C000         @ DACR
    mov r1, #(512 << 6)         @ VALUE in bits 15:6
    str r1, [r0]
    bx lr
    .size main, . - main
