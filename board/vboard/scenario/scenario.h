// A scenario file: what a person does at the bench and what they check, as
// steps on a fresh board, in virtual time. YAML, read with yaml-cpp:
//
//     name: the ninth press turns all off     # required
//     image: ../../build/fw/tamrisk.elf       # optional, relative to this file
//     adc: 1.234                              # optional: volts on AD0.2 from reset (default 0)
//     timeout: 10s                            # optional: virtual time for the whole scenario
//     semihosting: true                       # optional: serve the image's semihosting calls
//     steps:
//       - wait-serial: "Led 1 On!"            # or {text: "...", timeout: 2s}, {regex: "Led [0-9]"}
//       - press                               # the push-button down
//       - release                             # and up
//       - tap                                 # down, 50 ms, up (kTapHoldNs); or "tap: 120ms"
//       - set-adc: 0.5                        # volts
//       - delay: 100ms
//       - expect-leds: "11100000"             # LED 1 first; x = either
//       - expect-dac: {mv: 1250, within: 2}  # or "off": AOUT not driven
//       - expect-quiet: 200ms                 # nothing at all sent on UART0 for that long
//       - reset                               # the chip's reset; the key and the input stay
//       - send-serial: "on\r"                 # bytes on UART0's receive line, at its own rate;
//                                             # or {text: "...", uart: 1}, {hex: "0d 0a", uart: 1}
//       - expect-exit: 0                      # with semihosting: runs until the firmware exits,
//                                             #   with this status
//
// An exit of the firmware (through semihosting) ends the scenario: a step
// other than expect-exit that it cuts short fails, and so does any step
// after it.
//
// Times take the units of `vboard run --for`, and numbers are decimal. A file
// holds one YAML document, each key in a mapping once. Every fault in a file
// is found while reading it, before any board runs.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vboard/input/board_input.h"

namespace vboard::cli {

// A bad scenario file: "FILE:LINE: step N (KIND): what is wrong", one line.
class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::uint64_t kDefaultScenarioTimeoutNs = 10'000'000'000;
// A larger file is refused before it is read, as a wrong file (a log, a
// binary) would be: YAML takes a hundred times its size in memory.
inline constexpr std::uint64_t kMaxScenarioFileBytes = 16 * 1024 * 1024;

struct Step {
    enum class Kind {
        WaitSerial, Press, Release, Tap, SetAdc, Delay, ExpectLeds, ExpectDac, ExpectQuiet, Reset, ExpectExit,
        SendSerial
    };
    Kind kind = Kind::Press;
    unsigned line = 0;                   // in the file, from 1
    std::string shown;                   // the step as messages name it: wait-serial "Led 2 On!"
    std::string text;                    // WaitSerial: awaited; ExpectLeds: eight of 0, 1, x; SendSerial: the bytes
    bool regex = false;                  // WaitSerial: text is a regular expression
    std::optional<std::uint64_t> timeout_ns;  // WaitSerial
    std::uint64_t ns = 0;                // Tap: held; Delay; ExpectQuiet
    double volts = 0;                    // SetAdc
    std::optional<double> mv;            // ExpectDac: none for "off"
    double within_mv = 0;                // ExpectDac
    int exit_status = 0;                 // ExpectExit
    unsigned uart = 0;                   // SendSerial
};

struct Scenario {
    std::string path;                    // the file, as given
    std::string name;
    unsigned name_line = 1;              // where the name is, for the reports
    std::optional<std::string> image;    // relative to the working directory
    double adc_volts = 0;
    std::uint64_t timeout_ns = kDefaultScenarioTimeoutNs;
    bool semihosting = false;            // or vboard test --semihosting
    std::vector<Step> steps;
};

// The step's name in a file ("wait-serial").
std::string_view step_name(Step::Kind kind);

// Throws ScenarioError, for a file that cannot be read too.
Scenario read_scenario(const std::string& path);
// The same from text; `path` names the file in messages and anchors `image`.
Scenario parse_scenario(std::string_view yaml, const std::string& path);

}  // namespace vboard::cli
