#ifndef ADC_H
#define ADC_H

// ADC driver: channel 2 (AD0.2 on P0.25), averaged and scaled to millivolts (3300 = VREFP).

#include "includes.h"

#define ADC_CLK 1000000 // converter clock in Hz that AdcInit's divider gives at an 18 MHz PCLK
#define ADC_CNT 8       // conversions averaged per reading

extern "C" {
void AdcInit(void);
uint32_t AdcConver(void);
}

#endif
