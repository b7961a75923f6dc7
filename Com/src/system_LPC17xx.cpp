// Clock set-up: main oscillator (12 MHz) -> PLL0 at 288 MHz -> core clock 72 MHz; PLL1 (USB)
// at 48 MHz; every peripheral clock at core / 4 = 18 MHz.

#include "includes.h"

#define IRC_OSC 4000000UL  // internal RC oscillator
#define OSC_CLK 12000000UL // main oscillator: the board's crystal
#define RTC_CLK 32000UL    // RTC oscillator

#define SCS_OSCEN    (1UL << 5)
#define SCS_OSCSTAT  (1UL << 6)
#define PLL0_PLOCK   (1UL << 26)
#define PLL0_ENABLED (3UL << 24) // PLLE and PLLC in PLL0STAT
#define PLL1_PLOCK   (1UL << 10)
#define PLLCON_ENABLE  1UL
#define PLLCON_CONNECT 3UL       // enabled and connected

extern "C" {
// Out of reset the core runs on the internal RC oscillator, PLL0 off, divider 1.
uint32_t SystemFrequency = IRC_OSC;
}

// A PLL takes a new CON or CFG value only after this pair of consecutive writes.
static void Pll0Feed(void)
{
    SC->PLL0FEED = 0xAA;
    SC->PLL0FEED = 0x55;
}

static void Pll1Feed(void)
{
    SC->PLL1FEED = 0xAA;
    SC->PLL1FEED = 0x55;
}

// Core clock from the registers in effect: PLL0 output / (CCLKSEL + 1), or its input
// divided alike while PLL0 is not both enabled and connected.
static uint32_t CoreClock(void)
{
    uint32_t fin;
    switch (SC->CLKSRCSEL & 0x3) {
    case 1:
        fin = OSC_CLK;
        break;
    case 2:
        fin = RTC_CLK;
        break;
    default:
        fin = IRC_OSC;
        break;
    }
    const uint32_t div = (SC->CCLKCFG & 0xFF) + 1;
    const uint32_t stat = SC->PLL0STAT;
    if ((stat & PLL0_ENABLED) != PLL0_ENABLED) {
        return fin / div;
    }
    const uint32_t m = (stat & 0x7FFF) + 1;
    const uint32_t n = ((stat >> 16) & 0xFF) + 1;
    return fin * (2 * m / n) / div;
}

extern "C" FW_ENTRY void SystemInit(void)
{
    SC->SCS = SCS_OSCEN; // main oscillator on, 1 to 20 MHz range
    while ((SC->SCS & SCS_OSCSTAT) == 0) {
    }

    SC->CCLKCFG = 3;   // core clock = PLL0 output / 4
    SC->CLKSRCSEL = 1; // PLL0 input: main oscillator

    // The chip takes PLL0CFG only with a feed of its own while PLL0 is disabled; the enable
    // needs a later feed (never both in one).
    SC->PLL0CFG = 0x0B; // M = 12, N = 1: Fcco = 2 x 12 x 12 MHz = 288 MHz
    Pll0Feed();
    SC->PLL0CON = PLLCON_ENABLE;
    Pll0Feed();
    while ((SC->PLL0STAT & PLL0_PLOCK) == 0) {
    }
    SC->PLL0CON = PLLCON_CONNECT;
    Pll0Feed();

    // M = 4, P = 2: 48 MHz with Fcco 192 MHz; P = 1 would leave Fcco at 96 MHz, below the
    // 156 to 320 MHz range, where the lock awaited below is not guaranteed.
    SC->PLL1CFG = 0x23;
    Pll1Feed();
    SC->PLL1CON = PLLCON_ENABLE;
    Pll1Feed();
    while ((SC->PLL1STAT & PLL1_PLOCK) == 0) {
    }
    SC->PLL1CON = PLLCON_CONNECT;
    Pll1Feed();

    SC->PCLKSEL0 = 0; // every peripheral clock = core / 4
    SC->PCLKSEL1 = 0;
    SC->PCONP = 0x042887DE; // GPIO, UART0, UART1 and others on; the ADC stays off
    SC->CLKOUTCFG = 0;

    SystemFrequency = CoreClock();

    SC->FLASHCFG = 0x303A; // flash access takes 4 core clocks: enough up to 80 MHz
}
