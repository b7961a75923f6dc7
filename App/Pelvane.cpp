// ADC driver: channel 2 (AD0.2 on P0.25), software-started conversions at a 1 MHz converter
// clock (65 us each), averaged over ADC_CNT readings and scaled to millivolts.

#include "adc.h"

#define PCONP_PCADC   0x00001000 // ADC power and clock
#define PINSEL1_AD0_2 0x00040000 // P0.25 function 01: AD0.2
#define ADCR_START    0x01000000 // START = 001: convert now
#define ADSTAT_DONE2  0x04       // channel 2's DONE flag

extern "C" {

FW_ENTRY void AdcInit(void)
{
    SC->PCONP = SC->PCONP | PCONP_PCADC; // power first: PDN below needs the block clocked
    PINCON->PINSEL1 = PINCON->PINSEL1 | PINSEL1_AD0_2;
    // SEL = channel 2, CLKDIV = 17 (18 MHz / 18 = ADC_CLK), PDN on, START now. ADCR resets
    // with SEL = channel 0, and software-started mode allows one SEL bit only: clear the
    // others in the same write, or the chip may convert channel 0 instead.
    ADC->ADCR = (ADC->ADCR & ~0xFBUL) | 0x01201104;
}

FW_ENTRY uint32_t AdcConver(void)
{
    uint32_t ulADCData = 0;
    for (uint32_t i = 0; i < ADC_CNT; i++) {
        // Two starts and two waits per sample; RESULT is read after the second.
        ADC->ADCR = ADC->ADCR | ADCR_START;
        while ((ADC->ADSTAT & ADSTAT_DONE2) == 0) {
        }
        ADC->ADCR = ADC->ADCR | ADCR_START;
        while ((ADC->ADSTAT & ADSTAT_DONE2) == 0) {
        }
        const uint32_t ulADCbuf = (ADC->ADDR2 >> 4) & 0xFFF;
        ulADCData += ulADCbuf;
    }
    ulADCData = ulADCData / ADC_CNT;
    // Average first, then scale: truncating twice, 4095 gives 3299, never 3300.
    ulADCData = (ulADCData * 3300) / 4096;
    return ulADCData;
}

}
