#ifndef SYSTEM_LPC17XX_H
#define SYSTEM_LPC17XX_H

// Clock set-up: 72 MHz core clock from the 12 MHz crystal, peripherals at core / 4.

#include "type.h"

extern "C" {
extern uint32_t SystemFrequency; // core clock in Hz, computed by SystemInit from the registers
void SystemInit(void);
}

#endif
