// The interactive run on a terminal: the console text scrolls above a status
// line on the bottom row, and single keys work the board's inputs.
//
//     space  tap the push-button (down for kTapNs of virtual time, then up)
//     k      hold the push-button down, or release it
//     + -    turn the analog input up or down by 10 mV
//     ] [    the same by 100 mV (the input stays within 0 to 3.3 V)
//     q      quit (also Ctrl-C)
#pragma once

#include <termios.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vboard::cli {

inline constexpr std::uint64_t kTapNs = 50'000'000;
inline constexpr double kMaxInputVolts = 3.3;

enum class Command { TapKey, ToggleKey, AdcStep, Quit };

struct KeyCommand {
    Command command;
    int step_mv = 0;  // AdcStep
    bool operator==(const KeyCommand&) const = default;
};

// Turns typed bytes into commands. The escape sequences that arrow and
// function keys send are skipped whole, even when split across reads, so that
// their '[' is not taken for a step down.
class KeyDecoder {
public:
    std::vector<KeyCommand> decode(std::string_view bytes);

private:
    enum class State { Plain, Escape, Sequence } state_ = State::Plain;
};

// The analog input after a step, whole millivolts within 0 to 3.3 V.
double stepped_volts(double volts, int step_mv);

struct StatusView {
    std::array<bool, 8> leds{};
    bool key_down = false;
    double adc_volts = 0;
    std::optional<double> dac_mv;
    std::uint64_t t_ns = 0;
};

// "LED ●●●○○○○○  key up  ADC 1.650 V  DAC off  t 1.234 s  | space tap  ...".
std::string status_line(const StatusView& view);

// Takes the terminal for the run: no echo, keys one at a time, the bottom row
// kept for the status line. The terminal is given back by the destructor, by
// exit() and on a fatal signal.
class Terminal {
public:
    Terminal();
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Redraws the status line in place; the console's cursor stays where it was.
    void draw_status(std::string_view text);
    // Waits at most `timeout` for typed bytes, and returns those there are.
    std::string read_keys(std::chrono::milliseconds timeout);

private:
    void set_scroll_region();

    unsigned rows_ = 24;
};

}  // namespace vboard::cli
