@ Start-up of the test images: vector table, data copy, bss clear, main,
@ and one endless-loop handler per fault so that the board can tell them apart.
@ RESET_VECTOR, HARDFAULT_VECTOR and SVC_VECTOR put other values in the table.
    .syntax unified
    .thumb

    .section .vectors, "a"
    .word __stack_top
#ifdef RESET_VECTOR
    .word RESET_VECTOR
#else
    .word Reset_Handler
#endif
    .word NMI_Handler
#ifdef HARDFAULT_VECTOR
    .word HARDFAULT_VECTOR
#else
    .word HardFault_Handler
#endif
    .word MemManage_Handler
    .word BusFault_Handler
    .word UsageFault_Handler
    .word 0, 0, 0, 0
#ifdef SVC_VECTOR
    .word SVC_VECTOR
#else
    .word SVC_Handler
#endif
    .word 0, 0
    .word PendSV_Handler
    .word SysTick_Handler

    .text
    .thumb_func
    .global Reset_Handler
    .type Reset_Handler, %function
Reset_Handler:
    ldr r0, =__data_load
    ldr r1, =__data_start
    ldr r2, =__data_end
1:  cmp r1, r2
    bhs 2f
    ldr r3, [r0], #4
    str r3, [r1], #4
    b 1b
2:  ldr r1, =__bss_start
    ldr r2, =__bss_end
    movs r3, #0
3:  cmp r1, r2
    bhs 4f
    str r3, [r1], #4
    b 3b
4:  bl main
    .size Reset_Handler, . - Reset_Handler
    .global idle
    .type idle, %function
idle:
    b idle
    .size idle, . - idle

    .macro endless name
    .thumb_func
    .weak \name
    .type \name, %function
\name:
    b \name
    .size \name, . - \name
    .endm

    endless NMI_Handler
    endless HardFault_Handler
    endless MemManage_Handler
    endless BusFault_Handler
    endless UsageFault_Handler
    endless SVC_Handler
    endless PendSV_Handler
    endless SysTick_Handler
