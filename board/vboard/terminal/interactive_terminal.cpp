/*
 * Joins the typed keys to the run, and the board's state to the status line. Bytes read from the
 * terminal pass through the key decoder; its commands become queued inputs, end or interrupt the
 * run, or lay the screen out again, and the board itself is only read here. start() has to come
 * before turn() and wait_for_input(), which use the terminal without a check, while stop() and
 * before_console_text() do nothing without one.
 */
#include "vboard/terminal/interactive_terminal.h"

#include <csignal>
#include <cstdio>

namespace vboard::cli {

namespace {
// In real time, not the board's: unforced redraws come at most 20 times a second.
constexpr std::chrono::milliseconds kStatusInterval{50};
}

void InteractiveTerminal::start() {
    // Within 80 columns, as the terminals it runs in are at the least.
    std::fprintf(stderr, "vboard: keys: space tap, k hold/release, +/- input 10 mV, ]/[ 100 mV, q quit,\n"
                         "vboard: Ctrl-A types into UART0 (Ctrl-A again: back to these keys)\n");
    // Throws when the terminal's mode cannot be read or set; terminal_ then stays empty and stop()
    // has nothing to give back.
    terminal_.emplace();
    draw_status(true);
}

void InteractiveTerminal::turn(std::chrono::milliseconds wait) {
    handle_keys(terminal_->read_keys(wait));
    draw_status(false);
}

bool InteractiveTerminal::wait_for_input(std::chrono::milliseconds wait) {
    handle_keys(terminal_->read_keys(wait));
    // True even when the wait ran out without a key.
    return true;
}

void InteractiveTerminal::stop() {
    if (!terminal_) return;
    // Drawn before the reset, which gives the terminal back and leaves this line on the screen.
    draw_status(true);
    terminal_.reset();
}

void InteractiveTerminal::before_console_text() {
    if (terminal_) terminal_->adapt();
}

void InteractiveTerminal::handle_keys(std::string_view bytes) {
    const std::vector<KeyCommand> commands = keys_.decode(bytes);
    Board& board = run_.board();
    for (const KeyCommand& c : commands) {
        switch (c.command) {
        case Command::TapKey:
            run_.inputs().push({.kind = BoardInput::Kind::Tap});
            break;
        case Command::ToggleKey:
            run_.inputs().push({.kind = board.key_down() ? BoardInput::Kind::KeyUp : BoardInput::Kind::KeyDown});
            break;
        case Command::AdcStep:
            // The queue gets the resulting voltage, not the step: at 1.650 V, ']' pushes 1.750 V,
            // and at 3.250 V it pushes the limit, 3.3 V.
            run_.inputs().push({.kind = BoardInput::Kind::Analog, .volts = stepped_volts(board.adc_volts(), c.step_mv)});
            break;
        case Command::Redraw:
            terminal_->adapt(true);
            break;
        case Command::Quit:
            run_.end_run();
            break;
        case Command::Interrupt:
            run_.interrupt(SIGINT);  // the terminal's own interrupt key ends the run as SIGINT does
            break;
        case Command::ToggleTyping:
            break;  // the status line says so
        case Command::Type:
            run_.inputs().push({.kind = BoardInput::Kind::SerialBytes, .port = 0, .bytes = c.bytes});
            break;
        }
    }
    // A command shows its effect at once, whatever the interval; bytes that decode to nothing
    // cause no redraw.
    if (!commands.empty()) draw_status(true);
}

void InteractiveTerminal::draw_status(bool now) {
    const auto wall = std::chrono::steady_clock::now();
    if (!now && wall - last_draw_ < kStatusInterval) return;
    // Forced draws restart the interval too.
    last_draw_ = wall;
    terminal_->adapt();  // after a resize, the line is made for the new width
    const Board& board = run_.board();
    terminal_->draw_status(status_line({.leds = board.leds(),
                                        .led_duties = board.led_duties(),
                                        .key_down = board.key_down(),
                                        .adc_volts = board.adc_volts(),
                                        .dac_mv = board.dac_mv(),
                                        .t_ns = board.ns(),
                                        .debugger = run_.status_note(),
                                        .taps_waiting = run_.inputs().taps_waiting(),
                                        .typing = keys_.typing()},
                                       terminal_->columns()));
}

}  // namespace vboard::cli
