/* The LPC1768 and Cortex-M3 registers the C test images use, by their
 * manual's names. */
#ifndef CHIP_REGS_H
#define CHIP_REGS_H

#include <stdint.h>

#define REG(address) (*(volatile uint32_t *)(address))

/* System control: power, peripheral clocks, reset source. */
#define PCONP REG(0x400FC0C4)
#define PCLKSEL0 REG(0x400FC1A8)
#define PCLKSEL1 REG(0x400FC1AC)
#define RSID REG(0x400FC180)

/* TIMERn at its base: IR, TCR, TC, PR, PC, MCR, MR0-3, EMR. */
#define TIMER0 0x40004000u
#define TIMER1 0x40008000u
#define T_IR(t) REG((t) + 0x00)
#define T_TCR(t) REG((t) + 0x04)
#define T_TC(t) REG((t) + 0x08)
#define T_PR(t) REG((t) + 0x0C)
#define T_MCR(t) REG((t) + 0x14)
#define T_MR0(t) REG((t) + 0x18)
#define MR0I (1u << 0)
#define MR0R (1u << 1)
#define MR0S (1u << 2)

/* The repetitive interrupt timer. */
#define RICOMPVAL REG(0x400B0000)
#define RIMASK REG(0x400B0004)
#define RICTRL REG(0x400B0008)
#define RICOUNTER REG(0x400B000C)

/* The watchdog. */
#define WDMOD REG(0x40000000)
#define WDTC REG(0x40000004)
#define WDFEED REG(0x40000008)
#define WDTV REG(0x4000000C)
#define WDCLKSEL REG(0x40000010)

/* SysTick and the NVIC. */
#define SYST_CSR REG(0xE000E010)
#define SYST_RVR REG(0xE000E014)
#define SYST_CVR REG(0xE000E018)
#define ISER0 REG(0xE000E100)
#define ICER0 REG(0xE000E180)
#define IPR(n) (*(volatile uint8_t *)(0xE000E400 + (n)))
#define SHPR3 REG(0xE000ED20)

enum { WDT_IRQ = 0, TIMER0_IRQ = 1, TIMER1_IRQ = 2, RIT_IRQ = 29 };

#endif
