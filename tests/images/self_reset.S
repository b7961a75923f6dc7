@ Resets itself twice through AIRCR.SYSRESETREQ, then idles. `boots` lives in
@ RAM the start-up code leaves alone, so it counts every start-up; `started`
@ is cleared by each start-up, so it shows the start-up ran again. Before each
@ reset the image sets state a reset must clear: SysTick running, GPIO port 1
@ pins as outputs, PINSEL0 changed.
    .syntax unified
    .thumb

    .section .noinit, "aw", %nobits
    .global boots
    .align 2
boots: .space 4
    .type boots, %object
    .size boots, 4

    .bss
    .global started
    .align 2
started: .space 4
    .type started, %object
    .size started, 4

    .text
    .thumb_func
    .global main
    .type main, %function
main:
    ldr r1, =started
    ldr r0, [r1]
    adds r0, #1
    str r0, [r1]
    ldr r1, =boots
    ldr r0, [r1]
    adds r0, #1
    str r0, [r1]
    cmp r0, #3
    bhs 2f
    ldr r1, =0xE000E010         @ SysTick: reload 999, counting, interrupt on
    ldr r0, =999
    str r0, [r1, #4]
    movs r0, #3
    str r0, [r1]
    ldr r1, =0x2009C020         @ FIO1DIR: every pin an output
    mvns r0, #0
    str r0, [r1]
    ldr r1, =0x4002C000         @ PINSEL0
    ldr r0, =0x50
    str r0, [r1]
    b request_reset
2:  bx lr
    .size main, . - main

    .thumb_func
    .global request_reset
    .type request_reset, %function
request_reset:
    ldr r1, =0xE000ED0C         @ AIRCR: VECTKEY, SYSRESETREQ
    ldr r0, =0x05FA0004
    str r0, [r1]
    dsb
1:  b 1b                        @ the reset comes before this ends
    .size request_reset, . - request_reset

    .thumb_func
    .global SysTick_Handler
    .type SysTick_Handler, %function
SysTick_Handler:
    bx lr
    .size SysTick_Handler, . - SysTick_Handler
