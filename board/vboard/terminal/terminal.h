// The interactive run on a terminal: the console text scrolls above a status
// line on the bottom row, and single keys work the board's inputs.
//
//     space  tap the push-button: down for kTapHoldNs of virtual time, then up for
//            as long; taps typed faster than that wait their turn, so that
//            the firmware sees every one
//     k      hold the push-button down, or release it
//     + -    turn the analog input up or down by 10 mV
//     ] [    the same by 100 mV (the input stops at 0 and 3.3 V)
//     q      quit; Ctrl-C ends the run as SIGINT does (exit code 130)
//     Ctrl-L lay the screen out again (as after a resize)
//     Ctrl-A type into UART0: every key from then on goes to its receive
//            line as the bytes the terminal sends (Enter a CR, arrows their
//            escape sequences), until Ctrl-A again, as a terminal program's
//            escape key (picocom's, QEMU's console's) switches; Ctrl-C still
//            ends the run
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

enum class Command { TapKey, ToggleKey, AdcStep, Quit, Interrupt, Redraw, ToggleTyping, Type };

struct KeyCommand {
    Command command;
    int step_mv = 0;  // AdcStep
    std::string bytes{};  // Type: for UART0
    bool operator==(const KeyCommand&) const = default;
};

// Turns typed bytes into commands. The escape sequences that arrow and
// function keys send are skipped whole, even when split across reads, so that
// their '[' is not taken for a step down. While typing, the bytes are for
// UART0, those of one read in one command.
class KeyDecoder {
public:
    std::vector<KeyCommand> decode(std::string_view bytes);
    bool typing() const { return typing_; }

private:
    enum class State { Plain, Escape, Sequence } state_ = State::Plain;
    bool typing_ = false;
};

// The analog input after a step, whole millivolts within 0 V and
// Board::kMaxInputVolts: a step beyond either end stops there.
double stepped_volts(double volts, int step_mv);

struct StatusView {
    std::array<bool, 8> leds{};
    std::array<std::optional<double>, 8> led_duties{};  // while PWM drives an LED
    bool key_down = false;
    double adc_volts = 0;
    std::optional<double> dac_mv;
    std::uint64_t t_ns = 0;
    std::string_view debugger{};  // "GDB holds the core", "waiting for GDB", or empty
    unsigned taps_waiting = 0;  // typed taps not yet played
    bool typing = false;        // keys go to UART0
};

// "LED ●●●○○○○○  key up  ADC 1.650 V  DAC off  t 1.234 s  | space tap  ...",
// an LED that PWM dims as ◔, ◑ or ◕ by the share of the time it is lit; at most `columns` wide (0: no limit). What gives way to a narrow terminal,
// in order: the key hints shorten, then go; the DAC goes, then the time, then
// the debugger's state shortens. The LEDs, the key and the input stay: they
// fit in 40 columns.
std::string status_line(const StatusView& view, unsigned columns = 0);
// Columns on a terminal: one a code point (the LED dots are one each).
std::size_t display_width(std::string_view utf8);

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
    // After a resize (or when asked to, Ctrl-L): the scroll region for the
    // new size, a stale status line cleared, and the console's cursor back
    // at the bottom of its region, on a fresh row. Call before writing.
    void adapt(bool now = false);
    unsigned columns() const { return columns_; }
    // Waits at most `timeout` for typed bytes, and returns those there are.
    std::string read_keys(std::chrono::milliseconds timeout);

private:
    // How long the terminal is given to say where its cursor is.
    static constexpr std::chrono::milliseconds kReportWait{200};

    void set_scroll_region();
    void read_size();
    // The cursor's row, as the terminal reports it; none when it does not.
    std::optional<unsigned> cursor_row();

    unsigned rows_ = 24;
    unsigned columns_ = 80;
    std::string typed_;  // keys that came with the cursor's report
};

}  // namespace vboard::cli
