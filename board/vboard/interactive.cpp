#include "vboard/interactive.h"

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

#include "vboard/time_text.h"

namespace vboard::cli {

std::vector<KeyCommand> KeyDecoder::decode(std::string_view bytes) {
    std::vector<KeyCommand> out;
    for (const char c : bytes) {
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
        case 'q': case 'Q': case '\x03': out.push_back({Command::Quit}); break;
        default: break;
        }
    }
    return out;
}

double stepped_volts(double volts, int step_mv) {
    // Clamped before the step too, so that from above the range (--adc 5)
    // a step down lands just below its top.
    const long max_mv = std::lround(kMaxInputVolts * 1000);
    const long from_mv = std::clamp(std::lround(volts * 1000), 0L, max_mv);
    return static_cast<double>(std::clamp(from_mv + step_mv, 0L, max_mv)) / 1000;
}

std::string status_line(const StatusView& view) {
    std::string line = "LED ";
    for (bool on : view.leds) line += on ? "\u25CF" : "\u25CB";  // ● lit, ○ dark
    line += view.key_down ? "  key DOWN" : "  key up";
    char text[64];
    std::snprintf(text, sizeof text, "  ADC %.3f V", view.adc_volts);
    line += text;
    if (view.dac_mv)
        std::snprintf(text, sizeof text, "  DAC %.1f mV", *view.dac_mv);
    else
        std::snprintf(text, sizeof text, "  DAC off");
    line += text;
    line += "  t " + format_seconds(view.t_ns);
    line += "  | space tap  k hold  +/- 10 mV  ]/[ 100 mV  q quit";
    return line;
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
    set_scroll_region();
}

Terminal::~Terminal() {
    std::fflush(stdout);
    give_back_terminal();
}

void Terminal::set_scroll_region() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row >= 2) rows_ = size.ws_row;
    // Save the cursor, since setting the region moves it to the top.
    std::printf("\x1b" "7\x1b[1;%ur\x1b" "8", rows_ - 1);
    // Giving back: the whole screen scrolls again, the status line stays as
    // the run left it and the shell's prompt comes below it.
    const int n = std::snprintf(g_release, sizeof g_release, "\x1b[0m\x1b[?7h\x1b[r\x1b[%u;1H\r\n", rows_);
    g_release_size = n > 0 ? static_cast<std::size_t>(n) : 0;
}

void Terminal::draw_status(std::string_view text) {
    if (g_resized) {
        g_resized = 0;
        set_scroll_region();
    }
    // Autowrap is off while drawing, so a line wider than the terminal is cut
    // at its edge instead of scrolling the screen.
    std::printf("\x1b" "7\x1b[%u;1H\x1b[2K\x1b[?7l\x1b[7m%.*s\x1b[0m\x1b[?7h\x1b" "8", rows_,
                static_cast<int>(text.size()), text.data());
    std::fflush(stdout);
}

std::string Terminal::read_keys(std::chrono::milliseconds timeout) {
    std::string bytes;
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
