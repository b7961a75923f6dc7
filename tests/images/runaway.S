@ Firmware that never gives the board a natural end, chosen at build time:
@ a handler that spins (not a branch to itself, which the board takes for
@ the end of the run), the same in thread mode with nothing pending, or a
@ core asleep with nothing to wake it. Every such run must still end when
@ asked.
    .syntax unified
    .thumb

    .text
    .thumb_func
    .global main
    .type main, %function
main:
#if defined(SPIN_SYSTICK)
    ldr r0, =1000
    bl start_ticks
    b idle
#elif defined(SPIN_HARDFAULT)
    udf #1
#elif defined(SPIN_THREAD)
    b spin
#elif defined(SLEEP)
1:  wfi
    b 1b
#endif
    .size main, . - main

#if !defined(SLEEP)
    .thumb_func
    .global spin
    .type spin, %function
spin:
1:  adds r0, #1
    b 1b
    .size spin, . - spin
#endif

#if defined(SPIN_SYSTICK)
    .global SysTick_Handler
    .set SysTick_Handler, spin
#elif defined(SPIN_HARDFAULT)
    .global HardFault_Handler
    .set HardFault_Handler, spin
#endif
