// Standard input as the semihosting console's input (SYS_READ, SYS_READC)
// when it is not the interactive terminal's keys: read as the firmware asks,
// the run standing still meanwhile.
#pragma once

#include <cstddef>
#include <string>

namespace vboard::cli {

// Up to `max` bytes, blocking until there are some; empty at the end of the
// input (and from then on), or when a signal cut the wait short.
std::string read_standard_input(std::size_t max);

}  // namespace vboard::cli
