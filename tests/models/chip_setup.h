// Register sequences the model tests share with the firmware's start-up code.
#pragma once

#include "chip/sc_model.h"

namespace vboard {

// The start-up code's clock set-up: the 12 MHz oscillator, PLL0 at 288 MHz
// (M = 12, N = 1), the CPU clock divided by 4: 72 MHz. Peripheral clocks
// stay at core / 4.
inline void run_core_at_72mhz(SystemControl& sc, Clock& clock) {
    auto feed = [&sc] {
        sc.write(0x08C, 4, 0xAA);  // PLL0FEED
        sc.write(0x08C, 4, 0x55);
    };
    sc.write(0x1A0, 4, 0x20);  // SCS: OSCEN
    clock.advance_by(10'000);  // past the oscillator's start-up
    sc.write(0x104, 4, 3);     // CCLKCFG
    sc.write(0x10C, 4, 1);     // CLKSRCSEL: main oscillator
    sc.write(0x084, 4, 0x0B);  // PLL0CFG
    feed();
    sc.write(0x080, 4, 1);  // PLL0CON: enable
    feed();
    clock.advance_by(10'000);  // past the lock
    sc.write(0x080, 4, 3);     // PLL0CON: connect
    feed();
}

}  // namespace vboard
