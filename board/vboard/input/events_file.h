// The events file: timed input for a run, one event a line.
//
//     # comment (also after an event)
//     0       key down
//     120ms   key up
//     1.5s    adc 1.65
//     2s      tap            (down, and up 50 ms later; "tap 120ms" holds it longer)
//     3s      reset          (the chip's reset; the key and the input stay)
//     4s      uart0 "on\r"   (bytes on UART0's receive line, at its own rate;
//                             escapes \r \n \t \0 \e \\ \" \xHH)
//     5s      uart1 hex 0d 0a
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

#include "vboard/input/board_input.h"

namespace vboard::cli {

inline constexpr std::size_t kMaxEventLine = 1024;
inline constexpr std::uint64_t kMaxEventsFileBytes = 16 * 1024 * 1024;

// One line; nothing for a blank line or a comment. Throws BadValue.
std::optional<BoardInput> parse_event_line(std::string_view line);

// The whole file; `name` goes into the messages ("events.txt:3: ...").
// Throws BadValue.
std::vector<BoardInput> parse_events(std::istream& in, const std::string& name);

}  // namespace vboard::cli
