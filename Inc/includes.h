#ifndef INCLUDES_H
#define INCLUDES_H

// The one header every module includes: the chip, the clocks and every module's interface.

#include "type.h"
#include "lpc17xx.h"
#include "system_LPC17xx.h"
#include "main.h"
#include "uart.h"
#include "adc.h"
#include "dac.h"

#endif
