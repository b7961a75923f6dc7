#ifndef LPC17XX_H
#define LPC17XX_H

// LPC17xx register blocks used by the firmware, as volatile structs at the chip's addresses.
// Offsets follow the chip's user manual; the static_asserts below pin them down.

#include "type.h"

// Exception and interrupt numbers: system exceptions are negative, device interrupts from 0.
enum IRQn_Type : int32_t {
    NonMaskableInt_IRQn   = -14,
    MemoryManagement_IRQn = -12,
    BusFault_IRQn         = -11,
    UsageFault_IRQn       = -10,
    SVCall_IRQn           = -5,
    DebugMonitor_IRQn     = -4,
    PendSV_IRQn           = -2,
    SysTick_IRQn          = -1,
    WDT_IRQn = 0, TIMER0_IRQn, TIMER1_IRQn, TIMER2_IRQn, TIMER3_IRQn, UART0_IRQn, UART1_IRQn,
    UART2_IRQn, UART3_IRQn, PWM1_IRQn, I2C0_IRQn, I2C1_IRQn, I2C2_IRQn, SPI_IRQn, SSP0_IRQn,
    SSP1_IRQn, PLL0_IRQn, RTC_IRQn, EINT0_IRQn, EINT1_IRQn, EINT2_IRQn, EINT3_IRQn, ADC_IRQn,
    BOD_IRQn, USB_IRQn, CAN_IRQn, DMA_IRQn, I2S_IRQn, ENET_IRQn, RIT_IRQn, MCPWM_IRQn, QEI_IRQn,
    PLL1_IRQn, USBActivity_IRQn, CANActivity_IRQn
};

#define __NVIC_PRIO_BITS 5 // 32 priority levels

#include "core_cm3.h"

// System control: clocks, PLLs, power (0x400FC000).
struct SC_TypeDef {
    volatile uint32_t FLASHCFG;   // 0x000 flash accelerator; FLASHTIM in bits 15:12
    uint32_t RESERVED0[15];
    volatile uint32_t MEMMAP;     // 0x040 memory mapping
    uint32_t RESERVED1[15];
    volatile uint32_t PLL0CON;    // 0x080 PLL0 control: PLLE 0, PLLC 1
    volatile uint32_t PLL0CFG;    // 0x084 PLL0 configuration: MSEL-1 14:0, NSEL-1 23:16
    const volatile uint32_t PLL0STAT; // 0x088 PLL0 status: PLLE 24, PLLC 25, PLOCK 26
    volatile uint32_t PLL0FEED;   // 0x08C PLL0 feed: 0xAA then 0x55
    uint32_t RESERVED2[4];
    volatile uint32_t PLL1CON;    // 0x0A0 PLL1 (USB) control: PLLE1 0, PLLC1 1
    volatile uint32_t PLL1CFG;    // 0x0A4 PLL1 configuration: MSEL1 4:0, PSEL1 6:5
    const volatile uint32_t PLL1STAT; // 0x0A8 PLL1 status: PLLE1 8, PLLC1 9, PLOCK1 10
    volatile uint32_t PLL1FEED;   // 0x0AC PLL1 feed
    uint32_t RESERVED3[4];
    volatile uint32_t PCON;       // 0x0C0 power modes
    volatile uint32_t PCONP;      // 0x0C4 peripheral power; bit 12 ADC
    uint32_t RESERVED4[15];
    volatile uint32_t CCLKCFG;    // 0x104 core clock divider - 1
    volatile uint32_t USBCLKCFG;  // 0x108 USB clock divider
    volatile uint32_t CLKSRCSEL;  // 0x10C PLL0 input: 0 RC, 1 main oscillator, 2 RTC
    uint32_t RESERVED5[36];
    volatile uint32_t SCS;        // 0x1A0 system controls: OSCRANGE 4, OSCEN 5, OSCSTAT 6
    uint32_t RESERVED6;
    volatile uint32_t PCLKSEL0;   // 0x1A8 peripheral clock dividers
    volatile uint32_t PCLKSEL1;   // 0x1AC
    uint32_t RESERVED7[6];
    volatile uint32_t CLKOUTCFG;  // 0x1C8 clock output pin
};
static_assert(offsetof(SC_TypeDef, MEMMAP) == 0x040, "SC layout");
static_assert(offsetof(SC_TypeDef, PLL0CON) == 0x080, "SC layout");
static_assert(offsetof(SC_TypeDef, PLL0FEED) == 0x08C, "SC layout");
static_assert(offsetof(SC_TypeDef, PLL1CON) == 0x0A0, "SC layout");
static_assert(offsetof(SC_TypeDef, PLL1FEED) == 0x0AC, "SC layout");
static_assert(offsetof(SC_TypeDef, PCON) == 0x0C0, "SC layout");
static_assert(offsetof(SC_TypeDef, PCONP) == 0x0C4, "SC layout");
static_assert(offsetof(SC_TypeDef, CCLKCFG) == 0x104, "SC layout");
static_assert(offsetof(SC_TypeDef, CLKSRCSEL) == 0x10C, "SC layout");
static_assert(offsetof(SC_TypeDef, SCS) == 0x1A0, "SC layout");
static_assert(offsetof(SC_TypeDef, PCLKSEL0) == 0x1A8, "SC layout");
static_assert(offsetof(SC_TypeDef, PCLKSEL1) == 0x1AC, "SC layout");
static_assert(offsetof(SC_TypeDef, CLKOUTCFG) == 0x1C8, "SC layout");

// Pin connect block: pin functions and pin modes (0x4002C000).
struct PINCON_TypeDef {
    volatile uint32_t PINSEL0;    // 0x00 P0.0 to P0.15, two bits a pin
    volatile uint32_t PINSEL1;    // 0x04 P0.16 to P0.31
    volatile uint32_t PINSEL2;    // 0x08
    volatile uint32_t PINSEL3;    // 0x0C
    volatile uint32_t PINSEL4;    // 0x10 P2.0 to P2.15
    volatile uint32_t PINSEL5;    // 0x14
    volatile uint32_t PINSEL6;    // 0x18
    volatile uint32_t PINSEL7;    // 0x1C
    volatile uint32_t PINSEL8;    // 0x20
    volatile uint32_t PINSEL9;    // 0x24
    volatile uint32_t PINSEL10;   // 0x28
    uint32_t RESERVED0[5];
    volatile uint32_t PINMODE0;   // 0x40 pull-up / pull-down, two bits a pin
    volatile uint32_t PINMODE1;   // 0x44
    volatile uint32_t PINMODE2;   // 0x48
    volatile uint32_t PINMODE3;   // 0x4C
    volatile uint32_t PINMODE4;   // 0x50
    volatile uint32_t PINMODE5;   // 0x54
    volatile uint32_t PINMODE6;   // 0x58
    volatile uint32_t PINMODE7;   // 0x5C
    volatile uint32_t PINMODE8;   // 0x60
    volatile uint32_t PINMODE9;   // 0x64
    volatile uint32_t PINMODE_OD0; // 0x68 open drain, one bit a pin
    volatile uint32_t PINMODE_OD1; // 0x6C
    volatile uint32_t PINMODE_OD2; // 0x70
    volatile uint32_t PINMODE_OD3; // 0x74
    volatile uint32_t PINMODE_OD4; // 0x78
};
static_assert(offsetof(PINCON_TypeDef, PINSEL1) == 0x04, "PINCON layout");
static_assert(offsetof(PINCON_TypeDef, PINSEL4) == 0x10, "PINCON layout");
static_assert(offsetof(PINCON_TypeDef, PINSEL10) == 0x28, "PINCON layout");
static_assert(offsetof(PINCON_TypeDef, PINMODE0) == 0x40, "PINCON layout");
static_assert(offsetof(PINCON_TypeDef, PINMODE9) == 0x64, "PINCON layout");
static_assert(offsetof(PINCON_TypeDef, PINMODE_OD0) == 0x68, "PINCON layout");
static_assert(offsetof(PINCON_TypeDef, PINMODE_OD4) == 0x78, "PINCON layout");

// Fast GPIO port (0x2009C000 + 0x20 per port).
struct GPIO_TypeDef {
    volatile uint32_t FIODIR;     // 0x00 1 = output
    uint32_t RESERVED0[3];
    volatile uint32_t FIOMASK;    // 0x10 1 = bit ignores writes, reads 0
    volatile uint32_t FIOPIN;     // 0x14 read: pin levels; write: output latch
    volatile uint32_t FIOSET;     // 0x18 write 1 to set a latch bit
    volatile uint32_t FIOCLR;     // 0x1C write 1 to clear a latch bit (write only)
};
static_assert(offsetof(GPIO_TypeDef, FIOMASK) == 0x10, "GPIO layout");
static_assert(offsetof(GPIO_TypeDef, FIOPIN) == 0x14, "GPIO layout");
static_assert(offsetof(GPIO_TypeDef, FIOSET) == 0x18, "GPIO layout");
static_assert(offsetof(GPIO_TypeDef, FIOCLR) == 0x1C, "GPIO layout");

// 16550-style UART: 8-bit registers on 32-bit strides. DLL and DLM replace RBR/THR and IER
// while LCR bit 7 (DLAB) is set. MCR and MSR exist on UART1 only.
struct UART_TypeDef {
    union {
        const volatile uint8_t RBR; // 0x00 receive buffer (read, DLAB 0)
        volatile uint8_t THR;       // 0x00 transmit holding (write, DLAB 0)
        volatile uint8_t DLL;       // 0x00 divisor latch low byte (DLAB 1)
    };
    uint8_t RESERVED0[3];
    union {
        volatile uint8_t DLM;       // 0x04 divisor latch high byte (DLAB 1)
        volatile uint8_t IER;       // 0x04 interrupt enable (DLAB 0)
    };
    uint8_t RESERVED1[3];
    union {
        const volatile uint8_t IIR; // 0x08 interrupt identification (read)
        volatile uint8_t FCR;       // 0x08 FIFO control (write)
    };
    uint8_t RESERVED2[3];
    volatile uint8_t LCR;           // 0x0C line control
    uint8_t RESERVED3[3];
    volatile uint8_t MCR;           // 0x10 modem control (UART1)
    uint8_t RESERVED4[3];
    const volatile uint8_t LSR;     // 0x14 line status
    uint8_t RESERVED5[3];
    const volatile uint8_t MSR;     // 0x18 modem status (UART1)
    uint8_t RESERVED6[3];
    volatile uint8_t SCR;           // 0x1C scratch pad
    uint8_t RESERVED7[3];
    volatile uint32_t ACR;          // 0x20 auto-baud control
    uint32_t RESERVED8;
    volatile uint8_t FDR;           // 0x28 fractional divider
    uint8_t RESERVED9[7];
    volatile uint8_t TER;           // 0x30 transmit enable
};
static_assert(offsetof(UART_TypeDef, THR) == 0x00, "UART layout");
static_assert(offsetof(UART_TypeDef, DLL) == 0x00, "UART layout");
static_assert(offsetof(UART_TypeDef, DLM) == 0x04, "UART layout");
static_assert(offsetof(UART_TypeDef, IER) == 0x04, "UART layout");
static_assert(offsetof(UART_TypeDef, FCR) == 0x08, "UART layout");
static_assert(offsetof(UART_TypeDef, LCR) == 0x0C, "UART layout");
static_assert(offsetof(UART_TypeDef, MCR) == 0x10, "UART layout");
static_assert(offsetof(UART_TypeDef, LSR) == 0x14, "UART layout");
static_assert(offsetof(UART_TypeDef, MSR) == 0x18, "UART layout");
static_assert(offsetof(UART_TypeDef, SCR) == 0x1C, "UART layout");
static_assert(offsetof(UART_TypeDef, ACR) == 0x20, "UART layout");
static_assert(offsetof(UART_TypeDef, FDR) == 0x28, "UART layout");
static_assert(offsetof(UART_TypeDef, TER) == 0x30, "UART layout");

// 12-bit ADC (0x40034000).
struct ADC_TypeDef {
    volatile uint32_t ADCR;       // 0x00 control: SEL 7:0, CLKDIV 15:8, BURST 16, PDN 21, START 26:24
    volatile uint32_t ADGDR;      // 0x04 global data
    uint32_t RESERVED0;
    volatile uint32_t ADINTEN;    // 0x0C interrupt enable
    const volatile uint32_t ADDR0; // 0x10 channel results: RESULT 15:4, OVERRUN 30, DONE 31
    const volatile uint32_t ADDR1; // 0x14
    const volatile uint32_t ADDR2; // 0x18
    const volatile uint32_t ADDR3; // 0x1C
    const volatile uint32_t ADDR4; // 0x20
    const volatile uint32_t ADDR5; // 0x24
    const volatile uint32_t ADDR6; // 0x28
    const volatile uint32_t ADDR7; // 0x2C
    const volatile uint32_t ADSTAT; // 0x30 status: DONE flags 7:0, OVERRUN flags 15:8
    volatile uint32_t ADTRM;      // 0x34 trim
};
static_assert(offsetof(ADC_TypeDef, ADINTEN) == 0x0C, "ADC layout");
static_assert(offsetof(ADC_TypeDef, ADDR0) == 0x10, "ADC layout");
static_assert(offsetof(ADC_TypeDef, ADDR2) == 0x18, "ADC layout");
static_assert(offsetof(ADC_TypeDef, ADDR7) == 0x2C, "ADC layout");
static_assert(offsetof(ADC_TypeDef, ADSTAT) == 0x30, "ADC layout");
static_assert(offsetof(ADC_TypeDef, ADTRM) == 0x34, "ADC layout");

// 10-bit DAC (0x4008C000).
struct DAC_TypeDef {
    volatile uint32_t DACR;       // 0x00 VALUE 15:6, BIAS 16
    volatile uint32_t DACCTRL;    // 0x04 DMA and timer control
    volatile uint32_t DACCNTVAL;  // 0x08 timer reload
};
static_assert(offsetof(DAC_TypeDef, DACCTRL) == 0x04, "DAC layout");
static_assert(offsetof(DAC_TypeDef, DACCNTVAL) == 0x08, "DAC layout");

#define GPIO_BASE   0x2009C000UL
#define UART0_BASE  0x4000C000UL
#define UART1_BASE  0x40010000UL
#define PINCON_BASE 0x4002C000UL
#define ADC_BASE    0x40034000UL
#define DAC_BASE    0x4008C000UL
#define SC_BASE     0x400FC000UL

#define SC     (reinterpret_cast<SC_TypeDef *>(SC_BASE))
#define PINCON (reinterpret_cast<PINCON_TypeDef *>(PINCON_BASE))
#define GPIO1  (reinterpret_cast<GPIO_TypeDef *>(GPIO_BASE + 0x20))
#define GPIO2  (reinterpret_cast<GPIO_TypeDef *>(GPIO_BASE + 0x40))
#define UART0  (reinterpret_cast<UART_TypeDef *>(UART0_BASE))
#define UART1  (reinterpret_cast<UART_TypeDef *>(UART1_BASE))
#define ADC    (reinterpret_cast<ADC_TypeDef *>(ADC_BASE))
#define DAC    (reinterpret_cast<DAC_TypeDef *>(DAC_BASE))

#endif
