#ifndef DAC_H
#define DAC_H

// DAC driver: AOUT on P0.26, set from a millivolt value (3300 = VREFP).

#include "type.h"

#define DAC_BIAS 0x00010000 // DACR bit 16: slower settling (2.5 us) at half the current

extern "C" {
void DACInit(void);
void DacOut(uint32_t val);
}

#endif
