@ A fault whose handler never returns and never branches to itself, spinning
@ as firmware does, chosen at build time: SPIN_BLINK toggles LED1 (P1.28)
@ with a delay loop between, SPIN_WATCHDOG feeds the watchdog (WDFEED 0xAA,
@ 0x55) again and again, SPIN_WFI sleeps in a loop (nothing can preempt
@ HardFault to wake it), SPIN_PREEMPTED takes the fault in UsageFault (enabled, priority 0x80) and a
@ SysTick handler of priority 0 that spins runs above it. SEND_FIRST writes
@ "fault!\r\n" into UART0's FIFO without waiting, then faults into the
@ start-up code's HardFault handler, a branch to itself. The faulting
@ instruction is `fault_at`.
    .syntax unified
    .thumb

    .macro label name
    .global \name
    .type \name, %object
\name:
    .endm

    .equ PINSEL0, 0x4002C000
    .equ UART0, 0x4000C000
    .equ FIO1DIR, 0x2009C020
    .equ FIO1SET, 0x2009C038
    .equ FIO1CLR, 0x2009C03C
    .equ LED1, 1 << 28
    .equ WDFEED, 0x40000008
    .equ SHCSR, 0xE000ED24
    .equ SHPR1, 0xE000ED18

    .text
    .thumb_func
    .global main
    .type main, %function
main:
#if defined(SEND_FIRST)
    ldr r0, =PINSEL0
    ldr r1, [r0]
    orr r1, r1, #0x10           @ P0.2 TXD0
    str r1, [r0]
    ldr r0, =UART0
    movs r1, #0x83              @ 8N1, DLAB
    strb r1, [r0, #0x0C]
    movs r1, #1
    strb r1, [r0]               @ DLL = 1: 62500 baud on the reset clock
    movs r1, #0
    strb r1, [r0, #0x04]        @ DLM
    movs r1, #0x03
    strb r1, [r0, #0x0C]
    movs r1, #0x07              @ FIFOs on and cleared
    strb r1, [r0, #0x08]
    adr r2, message
1:  ldrb r1, [r2], #1
    cbz r1, 2f
    strb r1, [r0]               @ THR, no wait: the FIFO takes 16
    b 1b
2:
#elif defined(SPIN_PREEMPTED)
    ldr r0, =SHPR1
    movs r1, #0x80
    strb r1, [r0, #2]           @ UsageFault's priority
    ldr r0, =SHCSR
    ldr r1, =0x00040000         @ USGFAULTENA
    str r1, [r0]
    ldr r0, =1000
    bl start_ticks              @ priority 0, above UsageFault
#endif
    label fault_at
    udf #1
    .balign 4
message: .asciz "fault!\r\n"
    .balign 2
    .size main, . - main

#if defined(SPIN_BLINK) || defined(SPIN_WATCHDOG) || defined(SPIN_WFI)
    .thumb_func
    .global HardFault_Handler
    .type HardFault_Handler, %function
HardFault_Handler:
#if defined(SPIN_BLINK)
    ldr r0, =FIO1DIR
    ldr r1, =LED1
    str r1, [r0]
1:  ldr r0, =FIO1SET
    str r1, [r0]
    bl delay
    ldr r0, =FIO1CLR
    str r1, [r0]
    bl delay
    b 1b
#elif defined(SPIN_WATCHDOG)
    ldr r0, =WDFEED
    movs r1, #0xAA
    movs r2, #0x55
1:  str r1, [r0]
    str r2, [r0]
    b 1b
#else
1:  wfi
    b 1b
#endif
    .size HardFault_Handler, . - HardFault_Handler
#endif

#if defined(SPIN_BLINK)
@ About 1 ms at the reset clock: 1000 turns of four cycles.
    .thumb_func
    .type delay, %function
delay:
    ldr r2, =1000
1:  subs r2, r2, #1
    nop
    bne 1b
    bx lr
    .size delay, . - delay
#endif

#if defined(SPIN_PREEMPTED)
    .thumb_func
    .global UsageFault_Handler
    .type UsageFault_Handler, %function
UsageFault_Handler:
1:  adds r0, r0, #1
    b 1b
    .size UsageFault_Handler, . - UsageFault_Handler

    .thumb_func
    .global SysTick_Handler
    .type SysTick_Handler, %function
SysTick_Handler:
1:  adds r1, r1, #1
    b 1b
    .size SysTick_Handler, . - SysTick_Handler
#endif
