@ Poll loops, on the reset clock (4 MHz IRC; the ADC's clock PCLK = CCLK / 4
@ with CLKDIV 0, so a conversion takes 65 x 4 = 260 core cycles):
@ - three the core may not fast-forward, each leaving its result in RAM: one
@   that counts its passes (`counted`), one that reads ADDR0 while its DONE
@   is set (the read clears it: two passes), one that stores what it reads
@   (`stored`);
@ - two it may: ADSTAT polled until DONE0 (adc_wait, from adc_start to
@   adc_done), and a RAM tick counter polled until the third SysTick
@   (`ticks`, counted by the handler).
@ Then it idles at `finished`.
    .syntax unified
    .thumb

    .equ PCONP, 0x400FC0C4
    .equ ADC, 0x40034000
    .equ ADCR, 0x00
    .equ ADDR0, 0x10
    .equ ADSTAT, 0x30
    .equ START_CH0, 0x01200001  @ SEL channel 0, CLKDIV 0, PDN, START now

    .bss
    .align 2
    .global counted, stored
counted: .space 4
    .type counted, %object
    .size counted, 4
stored: .space 4
    .type stored, %object
    .size stored, 4

    .text
    .thumb_func
    .global main
    .type main, %function
main:
    ldr r0, =PCONP
    ldr r1, [r0]
    orr r1, r1, #0x1000         @ PCADC
    str r1, [r0]
    ldr r0, =ADC
    ldr r1, =START_CH0
    ldr r4, =counted
    ldr r5, =stored

    @ Counts its passes: r3 is read before it is written.
    str r1, [r0, #ADCR]
    movs r3, #0
1:  ldr r2, [r0, #ADSTAT]
    adds r3, r3, #1
    lsls r2, r2, #31            @ DONE0 into N
    bpl 1b
    str r3, [r4]

    @ While ADDR0's DONE is set: the first read clears it.
2:  ldr r2, [r0, #ADDR0]
    lsls r2, r2, #0             @ DONE into N
    bmi 2b

    @ Stores each value it reads.
    str r1, [r0, #ADCR]
3:  ldr r2, [r0, #ADSTAT]
    str r2, [r5]
    lsls r2, r2, #31
    bpl 3b
    ldr r2, [r0, #ADDR0]        @ DONE0 cleared again

    bl adc_wait

    ldr r0, =1000
    bl start_ticks
    ldr r1, =ticks
4:  ldr r2, [r1]
    cmp r2, #3
    blo 4b
    bl stop_ticks
    b finished
    .size main, . - main

@ Starts a conversion and waits for it: the store's block begins at
@ adc_start, the first pass of the poll 3 cycles later.
    .thumb_func
    .global adc_wait, adc_start, adc_done
    .type adc_wait, %function
    .type adc_start, %function
    .type adc_done, %function
adc_wait:
    ldr r0, =ADC
    ldr r1, =START_CH0
    b adc_start
adc_start:
    str r1, [r0, #ADCR]
    nop
    b 1f
1:  ldr r2, [r0, #ADSTAT]
    lsls r2, r2, #31
    bpl 1b
adc_done:
    ldr r2, [r0, #ADDR0]
    bx lr
    .size adc_wait, . - adc_wait

    .thumb_func
    .global SysTick_Handler
    .type SysTick_Handler, %function
SysTick_Handler:
    ldr r0, =ticks
    ldr r1, [r0]
    adds r1, r1, #1
    str r1, [r0]
    bx lr
    .size SysTick_Handler, . - SysTick_Handler

    .thumb_func
    .global finished
    .type finished, %function
finished:
    b finished
    .size finished, . - finished
