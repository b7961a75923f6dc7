@ The core's exception model, checked one rule at a time by the board's tests
@ (tests/board/core_test.cpp): a handler that runs MSR or CPS before it
@ returns, the process stack, a thread started by SVC with EXC_RETURN
@ 0xFFFFFFFD, PendSV through ICSR, BASEPRI, the NVIC's registers and its
@ interrupts, tail-chaining, the hints, unprivileged thread mode.
@ main points VTOR at a table of its own with every interrupt's vector; each
@ handler logs its exception number (IPSR) in `entries`.
@ With START_THREAD, main starts `thread` on the process stack instead.
    .syntax unified
    .thumb

    .equ ICSR, 0xE000ED04
    .equ VTOR, 0xE000ED08
    .equ SCR, 0xE000ED10
    .equ SHPR3, 0xE000ED20
    .equ ISER0, 0xE000E100
    .equ ISPR0, 0xE000E200
    .equ IPR0, 0xE000E400
    .equ PENDSVSET, 1 << 28

    .macro var name, size
    .global \name
    .type \name, %object
\name: .space \size
    .size \name, \size
    .endm

    .bss
    .align 3
    var process_stack, 512
    var process_stack_top, 4    @ its top, and a word beyond
    var entries, 64
    var entry_count, 4
    var svc_lr, 4
    var svc_msp, 4
    var svc_psp, 4
    var svc_control, 4
    var svc_primask, 4
    var pendsv_lr, 4
    var pendsv_msp, 4
    var svc_action, 4           @ what the SVC handler does besides logging: see core_svc
    var thread_control, 4
    var thread_sp, 4
    var thread_r0, 4
    var after_unmask, 4
    var wake_after, 4           @ the tick at which SysTick clears SCR.SLEEPONEXIT

    .section .rodata
    .balign 256
core_vectors:
    .word 0, Reset_Handler, core_handler, HardFault_Handler, MemManage_Handler, BusFault_Handler
    .word UsageFault_Handler
    .word 0, 0, 0, 0
    .word core_svc, core_handler, 0, core_pendsv, core_systick
    .rept 35
    .word core_handler
    .endr

    .text
    .thumb_func
    .global main
    .type main, %function
main:
    ldr r0, =VTOR
    ldr r1, =core_vectors
    str r1, [r0]
#ifdef START_THREAD
    b start_thread
#else
    bx lr
#endif
    .size main, . - main

@ Logs IPSR in `entries`; clobbers r0-r3.
    .thumb_func
    .type log_entry, %function
log_entry:
    mrs r0, ipsr
    ldr r1, =entry_count
    ldr r2, [r1]
    ldr r3, =entries
    strb r0, [r3, r2]
    adds r2, #1
    str r2, [r1]
    bx lr
    .size log_entry, . - log_entry

@ Interrupts and NMI: log and return.
    .thumb_func
    .type core_handler, %function
core_handler:
    push {r4, lr}
    bl log_entry
    pop {r4, pc}
    .size core_handler, . - core_handler

    .thumb_func
    .type core_systick, %function
core_systick:
    ldr r0, =ticks
    ldr r1, [r0]
    adds r1, #1
    str r1, [r0]
    ldr r0, =wake_after
    ldr r0, [r0]
    cmp r1, r0
    bne 1f
    ldr r0, =SCR
    movs r1, #0
    str r1, [r0]
1:  bx lr
    .size core_systick, . - core_systick

@ PendSV: logs, and what it saw of LR and MSP.
    .thumb_func
    .type core_pendsv, %function
core_pendsv:
    ldr r0, =pendsv_lr
    str lr, [r0]
    ldr r0, =pendsv_msp
    mrs r1, msp
    str r1, [r0]
    push {r4, lr}
    bl log_entry
    pop {r4, pc}
    .size core_pendsv, . - core_pendsv

@ SVC: logs, keeps LR, MSP, PSP and CONTROL as it sees them, runs MSR and CPS
@ (the masks as it found them), then by `svc_action`: 1 pends PendSV, 2
@ starts `thread` on the process stack (EXC_RETURN 0xFFFFFFFD), 3 makes the
@ thread privileged again and keeps PRIMASK as CPSID I left it here.
    .thumb_func
    .type core_svc, %function
core_svc:
    ldr r0, =svc_lr
    str lr, [r0]
    ldr r0, =svc_msp
    mrs r1, msp
    str r1, [r0]
    ldr r0, =svc_psp
    mrs r1, psp
    str r1, [r0]
    ldr r0, =svc_control
    mrs r1, control
    str r1, [r0]
    push {r4, lr}
    bl log_entry
    pop {r4, lr}
    mrs r2, primask
    mrs r3, basepri
    cpsid i
    ldr r0, =svc_primask
    mrs r1, primask
    str r1, [r0]
    msr basepri, r3
    msr primask, r2
    ldr r0, =svc_action
    ldr r0, [r0]
    cmp r0, #1
    bne 1f
    ldr r1, =ICSR
    ldr r2, =PENDSVSET
    str r2, [r1]
    bx lr
1:  cmp r0, #2
    bne 2f
    ldr r1, =process_stack_top - 32
    msr psp, r1
    ldr lr, =0xFFFFFFFD
    bx lr
2:  cmp r0, #3
    bne 3f
    mrs r1, control
    bic r1, r1, #1
    msr control, r1
3:  bx lr
    .size core_svc, . - core_svc

@ svc_call(action) -> 0 after the SVC handler has run with `svc_action`.
    .thumb_func
    .global svc_call
    .type svc_call, %function
svc_call:
    ldr r1, =svc_action
    str r0, [r1]
    svc #0
    movs r0, #0
    bx lr
    .size svc_call, . - svc_call

@ svc_on_psp() -> PSP after an SVC taken and returned on the process stack,
@ r4-r11 kept (it returns 0 if any changed).
    .thumb_func
    .global svc_on_psp
    .type svc_on_psp, %function
svc_on_psp:
    push {r4-r11, lr}
    ldr r0, =process_stack_top
    msr psp, r0
    movs r0, #2
    msr control, r0             @ thread mode on PSP
    isb
    ldr r4, =0x44444444
    mov r11, r4
    movs r0, #0
    ldr r1, =svc_action
    str r0, [r1]
    svc #0
    mrs r0, psp
    cmp r4, r11
    it ne
    movne r0, #0
    movs r1, #0
    msr control, r1             @ back on MSP
    isb
    pop {r4-r11, pc}
    .size svc_on_psp, . - svc_on_psp

@ The thread that SVC starts: its frame on the process stack, r0 0x1234. It
@ keeps what it sees, calls SVC once itself, and waits in thread_done.
start_thread:
    ldr r0, =process_stack_top - 32
    ldr r1, =0x1234
    str r1, [r0]                @ r0
    ldr r1, =thread
    str r1, [r0, #24]           @ pc
    ldr r1, =0x01000000
    str r1, [r0, #28]           @ xpsr: Thumb
    movs r0, #2
    ldr r1, =svc_action
    str r0, [r1]
    svc #0
    b .                         @ never: the thread runs instead

    .thumb_func
    .global thread
    .type thread, %function
thread:
    ldr r1, =thread_r0
    str r0, [r1]
    ldr r1, =thread_control
    mrs r2, control
    str r2, [r1]
    ldr r1, =thread_sp
    mov r2, sp
    str r2, [r1]
    movs r0, #0                 @ an SVC from the thread on PSP, to be seen from its handler
    ldr r1, =svc_action
    str r0, [r1]
    svc #0
    b thread_done
    .size thread, . - thread
    .thumb_func
    .global thread_done
    .type thread_done, %function
thread_done:
    b thread_done
    .size thread_done, . - thread_done

@ pend_pendsv() -> ICSR after PENDSVSET and ISB: the handler has run.
    .thumb_func
    .global pend_pendsv
    .type pend_pendsv, %function
pend_pendsv:
    ldr r1, =ICSR
    ldr r2, =PENDSVSET
    str r2, [r1]
    isb
    ldr r0, [r1]
    bx lr
    .size pend_pendsv, . - pend_pendsv

@ set_priority(irq, value) -> the byte IPR reads back.
    .thumb_func
    .global set_priority
    .type set_priority, %function
set_priority:
    ldr r2, =IPR0
    strb r1, [r2, r0]
    ldrb r0, [r2, r0]
    bx lr
    .size set_priority, . - set_priority

@ pend_irqs(mask) -> entries logged: the interrupts of `mask` (IRQ
@ 0 to 31) enabled, then pended in one ISPR write while PRIMASK holds them.
    .thumb_func
    .global pend_irqs
    .type pend_irqs, %function
pend_irqs:
    ldr r2, =ISER0
    str r0, [r2]
    cpsid i
    ldr r2, =ISPR0
    str r0, [r2]
    cpsie i
    ldr r0, =entry_count
    ldr r0, [r0]
    bx lr
    .size pend_irqs, . - pend_irqs

@ masked_ticks(loops) -> ticks taken while BASEPRI 0x40 masked SysTick at
@ priority 0x80 for `loops` turns; `after_unmask`: those taken by the first
@ instruction after BASEPRI went back to 0.
    .thumb_func
    .global masked_ticks
    .type masked_ticks, %function
masked_ticks:
    ldr r1, =SHPR3 + 3
    movs r2, #0x80
    strb r2, [r1]
    movs r2, #0x40
    msr basepri, r2
    ldr r1, =ticks
    ldr r2, [r1]
1:  subs r0, #1
    bne 1b
    ldr r3, [r1]
    msr basepri, r0
    ldr r0, [r1]
    subs r0, r0, r2
    subs r3, r3, r2
    ldr r2, =after_unmask
    str r0, [r2]
    mov r0, r3
    bx lr
    .size masked_ticks, . - masked_ticks

@ basepri_of(value) -> BASEPRI after MSR BASEPRI with `value`, then after
@ MSR BASEPRI_MAX with 0x60 (in bits 15:8).
    .thumb_func
    .global basepri_of
    .type basepri_of, %function
basepri_of:
    msr basepri, r0
    mrs r0, basepri
    movs r1, #0x60
    msr basepri_max, r1
    mrs r1, basepri
    orr r0, r0, r1, lsl #8
    movs r1, #0
    msr basepri, r1
    bx lr
    .size basepri_of, . - basepri_of

@ hints() -> 7 after SEV, WFE (which the event SEV set lets through) and YIELD.
    .thumb_func
    .global hints
    .type hints, %function
hints:
    sev
    wfe
    yield
    movs r0, #7
    bx lr
    .size hints, . - hints

@ unprivileged(action) -> what PRIMASK reads after an unprivileged CPSID I;
@ then the SVC handler runs with `action` (3 gives privilege back).
    .thumb_func
    .global unprivileged
    .type unprivileged, %function
unprivileged:
    ldr r1, =svc_action
    str r0, [r1]
    mrs r0, control
    orr r0, r0, #1
    msr control, r0             @ nPRIV
    isb
    cpsid i                     @ ignored
    svc #0
    mrs r0, primask
    bx lr
    .size unprivileged, . - unprivileged

@ unprivileged_icsr() reads ICSR in unprivileged thread mode: a bus fault.
    .thumb_func
    .global unprivileged_icsr
    .type unprivileged_icsr, %function
unprivileged_icsr:
    movs r0, #1
    msr control, r0
    isb
    ldr r1, =ICSR
    .global icsr_read
    .type icsr_read, %object    @ a label, for the test to find the faulting load
icsr_read:
    ldr r0, [r1]
    isb
    bx lr
    .size unprivileged_icsr, . - unprivileged_icsr

@ sleep_until_tick() -> ticks taken by the time a WFI woke.
    .thumb_func
    .global sleep_until_tick
    .type sleep_until_tick, %function
sleep_until_tick:
    ldr r2, =ticks
    ldr r3, [r2]
    wfi
    ldr r0, [r2]
    subs r0, r0, r3
    bx lr
    .size sleep_until_tick, . - sleep_until_tick

@ wfi_masked() -> ticks taken after a WFI under PRIMASK woke (bits 7:0) and
@ after CPSIE I (15:8).
    .thumb_func
    .global wfi_masked
    .type wfi_masked, %function
wfi_masked:
    ldr r2, =ticks
    ldr r3, [r2]
    cpsid i
    wfi
    ldr r0, [r2]
    cpsie i
    ldr r1, [r2]
    subs r0, r0, r3
    subs r1, r1, r3
    orr r0, r0, r1, lsl #8
    bx lr
    .size wfi_masked, . - wfi_masked

@ wfe_sleeps() -> ticks taken by a WFE after the event register was cleared.
    .thumb_func
    .global wfe_sleeps
    .type wfe_sleeps, %function
wfe_sleeps:
    ldr r2, =ticks
    ldr r3, [r2]
    sev
    wfe                         @ takes the event SEV set
    wfe                         @ sleeps: the tick's entry wakes it
    ldr r0, [r2]
    subs r0, r0, r3
    bx lr
    .size wfe_sleeps, . - wfe_sleeps

@ sleep_on_exit() -> ticks by the time the thread ran again after a WFI under
@ SCR.SLEEPONEXIT, which the tick `wake_after` clears.
    .thumb_func
    .global sleep_on_exit
    .type sleep_on_exit, %function
sleep_on_exit:
    ldr r1, =SCR
    movs r0, #2
    str r0, [r1]
    wfi
    ldr r0, =ticks
    ldr r0, [r0]
    bx lr
    .size sleep_on_exit, . - sleep_on_exit

@ fault_on_psp() runs an undefined instruction in thread mode on PSP.
    .thumb_func
    .global fault_on_psp
    .type fault_on_psp, %function
fault_on_psp:
    ldr r0, =process_stack_top
    msr psp, r0
    movs r0, #2
    msr control, r0
    isb
    udf #0
    .size fault_on_psp, . - fault_on_psp

@ mpu_type() -> MPU_TYPE.
    .thumb_func
    .global mpu_type
    .type mpu_type, %function
mpu_type:
    ldr r1, =0xE000ED90
    ldr r0, [r1]
    bx lr
    .size mpu_type, . - mpu_type
