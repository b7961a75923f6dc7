@ Start of the kernel images. On the virtual board the benchmark calls the
@ kernels by name and this never runs; on qemu it runs from reset: it reads
@ which kernel and how many turns from two words at the start of RAM (put
@ there by qemu's loader device), runs it, prints the result over
@ semihosting, so the two machines' results can be compared, and exits with
@ SYS_EXIT so qemu ends.
    .syntax unified
    .thumb

    .section .vectors, "a"
    .word __stack_top
    .word Reset_Handler
    .rept 9
    .word Fault_Handler
    .endr
    .word Svc_Handler       @ 11: kernel_svc's, which returns at once
    .rept 4
    .word Fault_Handler
    .endr

    .section .params, "aw", %nobits
    .global kernel_params
kernel_params:
    .space 8            @ word 0: 0 = kernel_alu, 1 = kernel_mem; word 1: turns

    .text
    .thumb_func
    .global Reset_Handler
Reset_Handler:
    ldr r3, =kernel_params
    ldr r1, [r3]
    ldr r0, [r3, #4]
    cbnz r1, 1f
    bl kernel_alu
    b 2f
1:  bl kernel_mem
2:  bl report_result
    movs r0, #0x18      @ SYS_EXIT
    ldr r1, =0x20026    @ ADP_Stopped_ApplicationExit
    bkpt 0xab
3:  b 3b

    .thumb_func
    .global Fault_Handler
Fault_Handler:
    b Fault_Handler

    .thumb_func
    .global Svc_Handler
Svc_Handler:
    bx lr

@ SYS_WRITE0: r1 points to a zero-terminated string.
    .thumb_func
    .global semihost_write0
semihost_write0:
    mov r1, r0
    movs r0, #0x04
    bkpt 0xab
    bx lr
