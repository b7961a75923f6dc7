// The events file: timed input for a run, one event a line.
//
//     # comment (also after an event)
//     0       key down
//     120ms   key up
//     1.5s    adc 1.65
//
// Times are virtual time since reset, in non-decreasing order. Every fault is
// found while reading, before the board runs. A line holds at most
// kMaxEventLine characters and the file at most kMaxEventsFileBytes, so that
// a wrong file (a log, a binary) is refused at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vboard::cli {

inline constexpr std::size_t kMaxEventLine = 1024;
inline constexpr std::uint64_t kMaxEventsFileBytes = 16 * 1024 * 1024;

struct TimedInput {
    enum class Kind { Key, Adc };
    std::uint64_t t_ns = 0;
    Kind kind = Kind::Key;
    bool key_down = false;  // Key
    double volts = 0;       // Adc

    bool operator==(const TimedInput&) const = default;
};

// One line; nothing for a blank line or a comment. Throws BadValue.
std::optional<TimedInput> parse_event_line(std::string_view line);

// The whole file; `name` goes into the messages ("events.txt:3: ...").
// Throws BadValue.
std::vector<TimedInput> parse_events(std::istream& in, const std::string& name);

}  // namespace vboard::cli
