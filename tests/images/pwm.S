@ PWM1 dims LED4 to LED7 (P2.2 to P2.5, PWM1.3 to PWM1.6) at four duties, a
@ period of 1000 counts (MR0 999, reset on MR0) of PCLK, 1 MHz at reset: 1 ms.
@ LED4 is lit 250 of 1000 counts, LED5 500, LED6 750, LED7 all of them. After
@ about 5 ms LED4 goes to 100 counts, latched by LER at the next period.
    .syntax unified
    .thumb

    .equ PWM1, 0x40018000
    .equ IR, 0x00
    .equ TCR, 0x04
    .equ MCR, 0x14
    .equ MR0, 0x18
    .equ MR3, 0x24
    .equ MR4, 0x40
    .equ MR5, 0x44
    .equ MR6, 0x48
    .equ PCR, 0x4C
    .equ LER, 0x50
    .equ PINSEL4, 0x4002C010

    .text
    .thumb_func
    .global main
    .type main, %function
main:
    ldr r0, =PWM1
    ldr r1, =999
    str r1, [r0, #MR0]
    movs r1, #250
    str r1, [r0, #MR3]
    ldr r1, =500
    str r1, [r0, #MR4]
    ldr r1, =750
    str r1, [r0, #MR5]
    ldr r1, =1000
    str r1, [r0, #MR6]
    movs r1, #3                 @ interrupt and reset on MR0
    str r1, [r0, #MCR]
    ldr r1, =0x7800             @ PWMENA3 to PWMENA6, single edge
    str r1, [r0, #PCR]
    movs r1, #2                 @ counter reset
    str r1, [r0, #TCR]
    movs r1, #9                 @ counter and PWM mode on
    str r1, [r0, #TCR]
    ldr r2, =PINSEL4
    ldr r1, =0x550              @ P2.2 to P2.5: function 01, PWM1.3 to PWM1.6
    str r1, [r2]

    movs r3, #5                 @ five periods, by MR0's IR bit
1:  ldr r1, [r0, #IR]
    lsls r1, r1, #31
    beq 1b
    movs r1, #1
    str r1, [r0, #IR]
    subs r3, r3, #1
    bne 1b

    movs r1, #100
    str r1, [r0, #MR3]
    movs r1, #(1 << 3)          @ MR3 at the next period
    str r1, [r0, #LER]
2:  b 2b
    .size main, . - main
