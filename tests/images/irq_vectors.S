@ The LPC1768's 35 external interrupt vectors (exception 16 + IRQ), placed
@ right after crt0.S's sixteen: it must come first among an image's sources
@ after crt0.S. Each handler is an endless loop unless the image has its own,
@ so that an interrupt taken by mistake ends the run in its handler's name.
    .syntax unified
    .thumb

    .section .vectors, "a"
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34
    .word IRQ\n\()_Handler
    .endr

    .text
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34
    .thumb_func
    .weak IRQ\n\()_Handler
    .type IRQ\n\()_Handler, %function
IRQ\n\()_Handler:
    b IRQ\n\()_Handler
    .size IRQ\n\()_Handler, . - IRQ\n\()_Handler
    .endr
