@ BASEPRI_MAX only raises the mask (a lower value, 0 excepted); BASEPRI keeps
@ the implemented priority bits 7:3 of what is written.
#include "record.inc"

    .text
    handler main
    movs r0, #0x80
    msr basepri, r0
    movs r0, #0xC0              @ a lower priority: ignored
    msr basepri_max, r0
    mrs r0, basepri
    put r0
    movs r0, #0x40              @ higher: taken
    msr basepri_max, r0
    mrs r0, basepri
    put r0
    movs r0, #0                 @ 0 would lift the mask: ignored
    msr basepri_max, r0
    mrs r0, basepri
    put r0
    movs r0, #0xFF
    msr basepri, r0
    mrs r0, basepri
    put r0
    movs r0, #0
    msr basepri, r0
    mrs r0, basepri
    put r0
    movs r0, #0x80              @ from no mask, any mask raises
    msr basepri_max, r0
    mrs r0, basepri
    put r0
    movs r0, #0
    msr basepri, r0
    finish
    bx lr
    .size main, . - main
