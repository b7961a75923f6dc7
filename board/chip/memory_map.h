// Where things are on the LPC1768 as the virtual board maps them.
#pragma once

#include <cstdint>

namespace vboard::map {

inline constexpr std::uint32_t kFlashBase = 0x0000'0000;
inline constexpr std::uint32_t kFlashSize = 512 * 1024;
inline constexpr std::uint32_t kRamBase = 0x1000'0000;
inline constexpr std::uint32_t kRamSize = 32 * 1024;
inline constexpr std::uint32_t kAhbRamBase = 0x2007'C000;
inline constexpr std::uint32_t kAhbRamSize = 32 * 1024;
inline constexpr std::uint32_t kBootRomBase = 0x1FFF'0000;
inline constexpr std::uint32_t kBootRomSize = 8 * 1024;

// Peripheral windows, each mapped whole; the models sit inside them.
inline constexpr std::uint32_t kGpioWindow = 0x2009'C000, kGpioWindowSize = 0x4000;
inline constexpr std::uint32_t kApb0Window = 0x4000'0000, kApb0WindowSize = 0x8'0000;
inline constexpr std::uint32_t kApb1Window = 0x4008'0000, kApb1WindowSize = 0x8'0000;
inline constexpr std::uint32_t kAhbWindow = 0x5000'0000, kAhbWindowSize = 0x20'0000;
inline constexpr std::uint32_t kPpbWindow = 0xE000'0000, kPpbWindowSize = 0x10'0000;

inline constexpr std::uint32_t kGpio = 0x2009'C000;
inline constexpr std::uint32_t kWatchdog = 0x4000'0000;
inline constexpr std::uint32_t kTimer0 = 0x4000'4000;
inline constexpr std::uint32_t kTimer1 = 0x4000'8000;
inline constexpr std::uint32_t kUart0 = 0x4000'C000;
inline constexpr std::uint32_t kUart1 = 0x4001'0000;
inline constexpr std::uint32_t kPwm1 = 0x4001'8000;
inline constexpr std::uint32_t kPinConnect = 0x4002'C000;
inline constexpr std::uint32_t kAdc = 0x4003'4000;
inline constexpr std::uint32_t kDac = 0x4008'C000;
inline constexpr std::uint32_t kTimer2 = 0x4009'0000;
inline constexpr std::uint32_t kTimer3 = 0x4009'4000;
inline constexpr std::uint32_t kRit = 0x400B'0000;
inline constexpr std::uint32_t kSystemControl = 0x400F'C000;
inline constexpr std::uint32_t kSysTick = 0xE000'E010;
inline constexpr std::uint32_t kScb = 0xE000'ED00;

// Calls made by the test interface return here: a branch to itself in the
// boot ROM, which the firmware never reaches on its own.
inline constexpr std::uint32_t kReturnTrap = kBootRomBase;

}  // namespace vboard::map
