// The values people write on the command line, in events files and in
// scenarios: virtual time ("500ms", "2s", "150us", "1.5ms", "100ns", "59min",
// "1h"; a bare number is seconds; "m" alone is refused, as it could be
// minutes or milliseconds) and volts; and time back again for the status line.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vboard::cli {

// Raised for any text that is not a usable time or voltage; the message says
// what is wrong with it, without naming where the text came from.
class BadValue : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Nanoseconds, exact: the decimal digits are never rounded through a double,
// so "1.5ms" is 1500000 and a time finer than a nanosecond is refused.
std::uint64_t parse_time_ns(std::string_view text);

// The virtual time `after_ns` after `t_ns`. Times never wrap: past the last
// nanosecond there is, the sum is that last one, which no run reaches (a
// delay of 2^64 ns waits for the scenario's timeout, not 1 ns less than now).
constexpr std::uint64_t ns_after(std::uint64_t t_ns, std::uint64_t after_ns) {
    return after_ns > UINT64_MAX - t_ns ? UINT64_MAX : t_ns + after_ns;
}

// Volts for the board's analog input: a number within 0 V and
// Board::kMaxInputVolts, the one range every source of input keeps to.
double parse_volts(std::string_view text);
// The same range for a number already read (from JSON, from YAML); `shown`
// is the value as it was written, for the message.
double checked_volts(double volts, std::string_view shown);

// "12.345 s": to the millisecond, as the status line shows it.
std::string format_seconds(std::uint64_t ns);

// A duration in its largest whole unit, exact: "2 s", "1.5 s", "250 ms", "40 us".
std::string format_duration(std::uint64_t ns);

}  // namespace vboard::cli
