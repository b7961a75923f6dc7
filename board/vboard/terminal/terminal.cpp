#include "vboard/terminal/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "board.h"
#include "vboard/command_line/value_text.h"

namespace vboard::cli {

std::vector<KeyCommand> KeyDecoder::decode(std::string_view bytes) {
    std::vector<KeyCommand> out;
    constexpr char kTypingKey = '\x01';  // Ctrl-A
    for (const char c : bytes) {
        if (typing_) {
            if (c == kTypingKey || c == '\x03') {
                typing_ = c != kTypingKey;
                out.push_back({c == kTypingKey ? Command::ToggleTyping : Command::Interrupt});
            } else if (!out.empty() && out.back().command == Command::Type) {
                out.back().bytes += c;
            } else {
                out.push_back({Command::Type, 0, std::string(1, c)});
            }
            continue;
        }
        switch (state_) {
        case State::Escape:
            // ESC [ and ESC O start a sequence; ESC with any other byte is Alt
            // and that key, which means nothing here.
            state_ = c == '[' || c == 'O' ? State::Sequence : State::Plain;
            continue;
        case State::Sequence:
            if (c >= 0x40 && c <= 0x7E) state_ = State::Plain;  // the final byte
            continue;
        case State::Plain:
            break;
        }
        switch (c) {
        case '\x1b': state_ = State::Escape; break;
        case ' ': out.push_back({Command::TapKey}); break;
        case 'k': case 'K': out.push_back({Command::ToggleKey}); break;
        case '+': case '=': out.push_back({Command::AdcStep, 10}); break;
        case '-': case '_': out.push_back({Command::AdcStep, -10}); break;
        case ']': out.push_back({Command::AdcStep, 100}); break;
        case '[': out.push_back({Command::AdcStep, -100}); break;
        case 'q': case 'Q': out.push_back({Command::Quit}); break;
        case '\x03': out.push_back({Command::Interrupt}); break;
        case '\x0c': out.push_back({Command::Redraw}); break;
        case kTypingKey:
            typing_ = true;
            out.push_back({Command::ToggleTyping});
            break;
        default: break;
        }
    }
    return out;
}

double stepped_volts(double volts, int step_mv) {
    // Clamped before the step too, so that from above the range (Board
    // takes any volts) a step down lands just below its top; clamped as
    // volts, since a long cannot hold the millivolts of 1e20 V.
    const long max_mv = std::lround(Board::kMaxInputVolts * 1000);
    const long from_mv = std::lround(std::clamp(volts, 0.0, Board::kMaxInputVolts) * 1000);
    return static_cast<double>(std::clamp(from_mv + step_mv, 0L, max_mv)) / 1000;
}

std::size_t display_width(std::string_view utf8) {
    std::size_t n = 0;
    for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

namespace {

std::string_view led_glyph(bool on, std::optional<double> duty) {
    if (!duty || *duty == 0 || *duty == 1) return on ? "\u25CF" : "\u25CB";  // ● lit, ○ dark
    // Dimmed by PWM: ◔ up to 3/8 of the time lit, ◑ up to 5/8, ◕ above.
    return *duty < 0.375 ? "\u25D4" : *duty < 0.625 ? "\u25D1" : "\u25D5";
}

}  // namespace

std::string status_line(const StatusView& view, unsigned columns) {
    std::string core = "LED ";
    for (std::size_t i = 0; i < view.leds.size(); ++i) core += led_glyph(view.leds[i], view.led_duties[i]);
    core += view.key_down ? "  key DOWN" : "  key up";
    if (view.taps_waiting > 0) core += " +" + std::to_string(view.taps_waiting);
    char text[64];
    std::snprintf(text, sizeof text, "  ADC %.3f V", view.adc_volts);
    core += text;
    if (view.typing) core += "  typing to UART0";
    if (view.dac_mv)
        std::snprintf(text, sizeof text, "  DAC %.1f mV", *view.dac_mv);
    else
        std::snprintf(text, sizeof text, "  DAC off");
    const std::string dac = text;
    const std::string time = "  t " + format_seconds(view.t_ns);
    const std::string debugger = view.debugger.empty() ? "" : "  " + std::string(view.debugger);
    const std::string gdb = view.debugger.empty() ? "" : "  GDB";
    const std::string hints = view.typing ? "  | ^A back to the board's keys  ^C end"
                                          : "  | space tap  k hold  +/- 10 mV  ]/[ 100 mV  ^A type  q quit";
    const std::string short_hints = view.typing ? "  | ^A keys" : "  | spc k +-][ ^A q";

    // The first that fits, from the whole line to the bare state.
    const std::string candidates[] = {
        core + debugger + dac + time + hints, core + debugger + dac + time + short_hints,
        core + debugger + dac + time,         core + debugger + time,
        core + debugger,                      core + gdb,
    };
    for (const std::string& line : candidates)
        if (columns == 0 || display_width(line) <= columns) return line;
    return core + gdb;  // narrower than 40 columns: the terminal cuts it
}

namespace {

// What is needed to give the terminal back, kept where a signal handler can
// reach it.
termios g_saved_mode;
volatile std::sig_atomic_t g_taken = 0;
volatile std::sig_atomic_t g_resized = 0;
char g_release[64];
std::size_t g_release_size = 0;

// Async-signal-safe: only tcsetattr and write.
void give_back_terminal() {
    if (!g_taken) return;
    g_taken = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, g_release, g_release_size);
}

void give_back_at_exit() {
    std::fflush(stdout);
    give_back_terminal();
}

void on_fatal_signal(int signal_number) {
    give_back_terminal();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void on_resize(int) { g_resized = 1; }

void install_handlers_once() {
    static const bool installed = [] {
        std::atexit(give_back_at_exit);
        for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT}) std::signal(s, on_fatal_signal);
        struct sigaction resize {};
        resize.sa_handler = on_resize;
        // A console write blocked on a full terminal goes on after a resize;
        // the waits for keys (poll) still return at once, as poll is never
        // restarted.
        resize.sa_flags = SA_RESTART;
        sigaction(SIGWINCH, &resize, nullptr);
        return true;
    }();
    (void)installed;
}

}  // namespace

Terminal::Terminal() {
    if (::tcgetattr(STDIN_FILENO, &g_saved_mode) != 0)
        throw std::runtime_error(std::string("cannot read the terminal's mode: ") + std::strerror(errno));
    install_handlers_once();
    termios keys = g_saved_mode;
    // Keys one at a time and unechoed; Ctrl-C and Ctrl-S arrive as bytes, so
    // that every way out goes through the same clean ending.
    keys.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
    keys.c_iflag &= ~(IXON | ICRNL);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &keys) != 0)
        throw std::runtime_error(std::string("cannot set the terminal's mode: ") + std::strerror(errno));
    g_taken = 1;
    std::fputs("\n\x1b[1A", stdout);  // a free row below the cursor for the status line
    read_size();
    set_scroll_region();
}

Terminal::~Terminal() {
    std::fflush(stdout);
    give_back_terminal();
}

void Terminal::read_size() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return;
    if (size.ws_row >= 2) rows_ = size.ws_row;
    if (size.ws_col >= 1) columns_ = size.ws_col;
}

void Terminal::adapt(bool now) {
    if (!g_resized && !now) return;
    g_resized = 0;
    read_size();
    // The terminal keeps the cursor with the console's last line, wherever a
    // resize moves the lines: all below it is the old status line, or empty.
    // Which row that is, the terminal says when asked (a smaller one may
    // leave the cursor on the status row, outside any region): the console
    // goes on where it was, unless that is the status row, or the terminal
    // does not answer; then from the bottom of its region, on a row of its
    // own (a line feed there scrolls what was on it up).
    // Setting a region moves the cursor home: it is saved first.
    std::printf("\x1b" "7\x1b[J\x1b[r\x1b[%u;1H\x1b[2K\x1b" "8", rows_);
    set_scroll_region();
    const std::optional<unsigned> row = cursor_row();
    if (!row || *row >= rows_) std::printf("\x1b[%u;1H\n", rows_ - 1);
}

std::optional<unsigned> Terminal::cursor_row() {
    // Device status report 6: the terminal answers ESC [ row ; column R.
    std::fputs("\x1b[6n", stdout);
    std::fflush(stdout);
    const auto give_up = std::chrono::steady_clock::now() + kReportWait;
    std::string in;
    while (std::chrono::steady_clock::now() < give_up) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) break;
        in.append(buffer, static_cast<std::size_t>(n));
        const std::size_t start = in.rfind("\x1b[");
        const std::size_t end = start == std::string::npos ? start : in.find('R', start);
        if (end == std::string::npos) continue;
        unsigned row = 0, column = 0;
        const bool read = std::sscanf(in.c_str() + start, "\x1b[%u;%uR", &row, &column) == 2;
        typed_ += in.substr(0, start) + in.substr(end + 1);  // keys typed meanwhile
        if (read) return row;
        in.clear();
    }
    typed_ += in;
    return std::nullopt;
}

void Terminal::set_scroll_region() {
    // Save the cursor, since setting the region moves it to the top.
    std::printf("\x1b" "7\x1b[1;%ur\x1b" "8", rows_ - 1);
    // Giving back: the whole screen scrolls again, the status line stays as
    // the run left it and the shell's prompt comes below it.
    const int n = std::snprintf(g_release, sizeof g_release, "\x1b[0m\x1b[?7h\x1b[r\x1b[%u;1H\r\n", rows_);
    g_release_size = n > 0 ? static_cast<std::size_t>(n) : 0;
}

void Terminal::draw_status(std::string_view text) {
    adapt();
    // Autowrap is off while drawing, so a line wider than the terminal is cut
    // at its edge instead of scrolling the screen.
    std::printf("\x1b" "7\x1b[%u;1H\x1b[2K\x1b[?7l\x1b[7m%.*s\x1b[0m\x1b[?7h\x1b" "8", rows_,
                static_cast<int>(text.size()), text.data());
    std::fflush(stdout);
}

std::string Terminal::read_keys(std::chrono::milliseconds timeout) {
    std::string bytes = std::exchange(typed_, {});
    if (!bytes.empty()) timeout = std::chrono::milliseconds(0);
    pollfd in{STDIN_FILENO, POLLIN, 0};
    int wait_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(timeout.count(), 0));
    while (::poll(&in, 1, wait_ms) > 0) {
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) break;
        // The terminal hung up: that reads as Ctrl-C, which ends the run.
        if (n <= 0) return bytes + '\x03';
        bytes.append(buffer, static_cast<std::size_t>(n));
        wait_ms = 0;
    }
    return bytes;
}

}  // namespace vboard::cli
