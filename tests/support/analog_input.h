// Exact analog readings for the firmware tests: the input volts that give a
// chosen 12-bit code (code = floor(V x 4096 / 3.3)), the code that the
// firmware's scaling turns into a chosen millivolt value, and the report the
// firmware sends for it.
#pragma once

#include <cstdio>
#include <string>

namespace vboard::testing {

// Half-way between the code's two thresholds, so rounding cannot move it.
inline double volts_for_code(unsigned code) { return (code + 0.5) * 3.3 / 4096; }

// The smallest code whose reading, code x 3300 / 4096 truncated, is `mv`.
inline unsigned code_for_mv(unsigned mv) { return (mv * 4096 + 3299) / 3300; }

inline double volts_for_mv(unsigned mv) { return volts_for_code(code_for_mv(mv)); }

// The 49 bytes of one voltage report, its zero byte included.
inline std::string adc_report(unsigned mv) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%u.%03u", mv / 1000, mv % 1000);
    return std::string("The ADC converter sampled voltage is: ") + digits + " V \r\n" + '\0';
}

}  // namespace vboard::testing
