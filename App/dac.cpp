// DAC driver: AOUT on P0.26, 10-bit output set from millivolts.

#include "includes.h"

extern "C" {

// Rewrites PINSEL1 whole: P0.26 becomes AOUT and every other pin of P0.16 to P0.31 GPIO,
// which also drops AdcInit's AD0.2 selection on P0.25.
FW_ENTRY void DACInit(void)
{
    PINCON->PINSEL1 = 0x00200000;
}

FW_ENTRY void DacOut(uint32_t val)
{
    // From 3300 up the quotient below carries into bit 16: VALUE would restart from 0 and
    // reserved bits would be set. Hold such values at full scale instead.
    if (val > 3299) {
        val = 3299;
    }
    // VALUE (bits 15:6) = val x 1024 / 3300; the low six bits land in reserved bits 5:0.
    DAC->DACR = ((val << 16) / 3300) | DAC_BIAS;
}

}
