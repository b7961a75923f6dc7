@ Samples AD0.2 in burst mode by its interrupt: AD0.0 and AD0.2 converted in
@ turn at the reset clock's 1 MHz PCLK (CLKDIV 0: 65 us a conversion), ADINTEN
@ enabling AD0.2's DONE alone. The handler reads ADDR2 (which clears it),
@ keeps its code in last_code, counts samples, and clears BURST after the
@ hundredth. Main sleeps in WFI.
    .syntax unified
    .thumb

    .equ PCONP, 0x400FC0C4
    .equ PINSEL1, 0x4002C004
    .equ ADC, 0x40034000
    .equ ADCR, 0x00
    .equ ADINTEN, 0x0C
    .equ ADDR2, 0x18
    .equ ISER0, 0xE000E100
    .equ SAMPLES, 100

    .bss
    .global samples, last_code
    .type samples, %object
    .size samples, 4
samples: .space 4
    .type last_code, %object
    .size last_code, 4
last_code: .space 4

    .text
    .thumb_func
    .global IRQ22_Handler
    .type IRQ22_Handler, %function
IRQ22_Handler:
    ldr r0, =ADC
    ldr r1, [r0, #ADDR2]
    ubfx r1, r1, #4, #12    @ RESULT
    ldr r2, =last_code
    str r1, [r2]
    ldr r2, =samples
    ldr r1, [r2]
    adds r1, #1
    str r1, [r2]
    cmp r1, #SAMPLES
    bne 1f
    ldr r1, =0x00200005     @ PDN, SEL AD0.0 and AD0.2, BURST cleared
    str r1, [r0, #ADCR]
1:  bx lr
    .size IRQ22_Handler, . - IRQ22_Handler

    .thumb_func
    .global main
    .type main, %function
main:
    ldr r0, =PCONP
    ldr r1, [r0]
    orr r1, r1, #1 << 12    @ PCADC
    str r1, [r0]
    ldr r0, =PINSEL1
    ldr r1, [r0]
    orr r1, r1, #1 << 18    @ P0.25 AD0.2
    str r1, [r0]
    ldr r0, =ADC
    movs r1, #0x04
    str r1, [r0, #ADINTEN]
    ldr r1, =ISER0
    mov r2, #1 << 22
    str r2, [r1]
    ldr r1, =0x00210005     @ PDN, BURST, SEL AD0.0 and AD0.2
    str r1, [r0, #ADCR]
    .global burst_started
    .type burst_started, %object
burst_started:
    wfi
    b burst_started
    .size main, . - main
