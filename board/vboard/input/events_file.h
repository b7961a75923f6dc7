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
//
// A recording (--record) is an events file too, headed by comments; one of
// them names the image it was recorded with,
//
//     # image sha256 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08
//
// and a run refuses to replay it on another image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/sha256.h"
#include "vboard/input/board_input.h"

namespace vboard::cli {

inline constexpr std::size_t kMaxEventLine = 1024;
inline constexpr std::uint64_t kMaxEventsFileBytes = 16 * 1024 * 1024;

// The header line that names an image by its SHA-256 (in hex) begins so.
inline constexpr std::string_view kImageDigestLead = "# image sha256 ";

// One line; nothing for a blank line or a comment. Throws BadValue.
std::optional<BoardInput> parse_event_line(std::string_view line);

// The whole file; `name` goes into the messages ("events.txt:3: ...").
// Throws BadValue.
std::vector<BoardInput> parse_events(std::istream& in, const std::string& name);

// The SHA-256 (lower-case hex) a recording's header names, from the comments
// and blank lines at the file's head; none for a file without one.
std::optional<std::string> recorded_image_digest(std::string_view text);

// The shortest text that reads back as `volts` ("1.65").
std::string exact_volts(double volts);

// The lines that give `input` back exactly when read: its time in
// nanoseconds, volts as the shortest text that reads as the same number,
// serial bytes in hex, as many lines at the one time as they take to stay
// within kMaxEventLine (the UART receives them as one run of bytes).
std::vector<std::string> event_lines(const BoardInput& input);

// What a recording holds: the inputs a run's queue took, and what its
// header says of the run.
struct Recording {
    std::string image_path;
    Sha256 image_sha256{};
    std::uint64_t end_ns = 0;     // the run's end: inputs after it had no effect
    std::string replay_options;   // what else the replay needs: " --adc 1.2 --strict"
    std::vector<std::string> notes{};  // more of the header, a comment line each
    std::vector<BoardInput> inputs;
};

// The recording as an events file named `path`: a header of comments (the
// image and its SHA-256, the command that replays it) and the inputs up to
// the end in time order, those of one time in the order they came.
std::string recording_text(const Recording& recording, const std::string& path);

}  // namespace vboard::cli
