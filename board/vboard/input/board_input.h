// What reaches the board from outside it. Every source of input (the
// interactive terminal's keys, the page's controls, an events file's lines, a
// scenario's steps, GDB's `monitor` commands, the bytes a serial client sends)
// makes BoardInputs and nothing else, and an InputQueue applies them to the
// board at their virtual times.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace vboard::cli {

// How long a tap holds the push-button down, and then leaves it up, unless
// the tap says otherwise: long enough for a firmware that polls it in its
// main loop, or debounces it, to see one press.
inline constexpr std::uint64_t kTapHoldNs = 50'000'000;

struct BoardInput {
    enum class Kind {
        KeyDown,      // the push-button pressed and held
        KeyUp,        // and let go
        Tap,          // pressed for `hold_ns`, then let go for as long
        Analog,       // the analog input AD0.2 at `volts`
        SerialBytes,  // `bytes` arrive on UART`port`'s receive line
        Reset,        // the chip's reset (the reset button, GDB's monitor reset)
    };
    Kind kind = Kind::KeyDown;
    std::uint64_t t_ns = 0;  // virtual time since reset; an earlier one applies at once
    std::uint64_t hold_ns = kTapHoldNs;  // Tap
    double volts = 0;        // Analog: 0 to Board::kMaxInputVolts
    unsigned port = 0;       // SerialBytes
    std::string bytes{};     // SerialBytes

    bool operator==(const BoardInput&) const = default;
    template <class Self>
    static auto state(Self& s) {
        return std::tie(s.kind, s.t_ns, s.hold_ns, s.volts, s.port, s.bytes);
    }
};

// The words of `text`, split at spaces, tabs and carriage returns.
std::vector<std::string_view> split_words(std::string_view text);

// An input in words, as events files and GDB's monitor write it: "key down",
// "key up", "tap", "tap 120ms", "adc 1.65", "reset". The time is 0. Throws
// BadValue; where the words are not one of the forms, the message lists them,
// each after `lead` ("TIME " in an events file), then `more_forms` (what else
// the caller takes in that place).
BoardInput parse_input(std::span<const std::string_view> words, std::string_view lead = "",
                       std::string_view more_forms = "");

}  // namespace vboard::cli
