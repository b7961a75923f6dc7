#include "vboard/run/session.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <sstream>
#include <map>
#include <memory>
#include <optional>

#include "board.h"
#include "image/input_file.h"
#include "profiler.h"
#include "vboard/outputs/console_text.h"
#include "vboard/input/events_file.h"
#include "vboard/gdb/gdb_server.h"
#include "vboard/terminal/terminal.h"
#include "vboard/command_line/run_files.h"
#include "vboard/outputs/run_expectation.h"
#include "vboard/outputs/run_stats.h"
#include "vboard/serial/serial_port.h"
#include "vboard/command_line/value_text.h"
#include "vboard/outputs/trace.h"
#include "vboard/outputs/vcd_writer.h"
#include "vboard/web/web_panel.h"

namespace vboard::cli {

namespace {

// The board runs in slices of virtual time; between them the outputs are
// flushed, the keys read, the status line drawn and the pace kept.
constexpr std::uint64_t kSliceNs = 10'000'000;
// Behind the wall clock by more than this (a slow host, a suspended
// process), the pace starts afresh instead of racing to catch up.
constexpr std::chrono::milliseconds kMaxLag{200};
constexpr std::chrono::milliseconds kStatusInterval{50};
// What a serial client sends is put on the UART's line this far ahead of
// the receiver; the rest waits in the host's buffers.
constexpr std::size_t kLineAhead = 256;

// The signal that asked for the end of the run, 0 for none. The handler also
// halts the core wherever it is, so that the run ends at once whatever the
// firmware does; a second signal of the same kind ends the process outright.
volatile std::sig_atomic_t g_interrupted = 0;
std::atomic<Board*> g_board = nullptr;

void on_interrupt(int signal_number) {
    g_interrupted = signal_number;
    if (Board* board = g_board.load()) board->request_halt();
}

const char* signal_name(int signal_number) {
    switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

void install_interrupt_handlers() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    action.sa_flags = SA_RESETHAND;  // and no SA_RESTART: a wait returns at once
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct Output {
    std::string path;
    File file;
};

// "-" is standard output, where `dash` allows it.
std::optional<Output> open_output(const std::optional<std::string>& path, bool dash = false) {
    if (!path) return std::nullopt;
    if (dash && *path == "-") return Output{"standard output", File(::fdopen(::dup(STDOUT_FILENO), "wb"))};
    std::FILE* f = std::fopen(path->c_str(), "wb");
    if (!f) throw UsageError(*path + ": cannot write: " + std::strerror(errno));
    return Output{*path, File(f)};
}

std::vector<TimedInput> read_events(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = read_input_file(path, kMaxEventsFileBytes, "an events file");
    } catch (const InputFileError& e) {
        throw UsageError(e.what());
    }
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    try {
        return parse_events(in, path);
    } catch (const BadValue& e) {
        throw UsageError(e.what());
    }
}

class Session {
public:
    Session(const RunOptions& options, std::vector<TimedInput> events);
    int run();

private:
    void on_event(const BoardEvent& e);
    void attend_debugger();
    bool attend_web();
    void apply(const WebCommand& command);
    double pace_speed() const;
    void restart_pace();
    RunEnd run_until(std::uint64_t t_ns);
    void apply_due();
    void apply(const TimedInput& input);
    void flush_console();
    void flush_outputs();
    void exchange_serial();
    void keep_pace();
    void handle_keys(std::string_view bytes);
    void draw_status(bool now);
    void queue_tap();
    bool stopping() const { return quit_ || g_interrupted || expectation_.settled(); }
    int finish(RunEnd end);
    void write_profile();

    Board board_;
    std::multimap<std::uint64_t, TimedInput> inputs_;  // by time, in order of arrival
    std::uint64_t end_ns_;
    bool quit_ = false;

    std::optional<ConsoleText> console_;  // none with --raw
    bool stdout_taken_ = false;           // by --serial-out - or --trace -: no console text
    std::string console_bytes_;           // UART0's bytes since the last flush
    std::optional<Output> serial_out_;
    std::optional<Output> trace_;
    std::optional<Output> vcd_out_;
    std::optional<VcdWriter> vcd_;
    std::optional<Output> profile_;
    std::optional<Output> folded_;
    std::optional<Profiler> profiler_;
    std::optional<RunStats> stats_;
    std::array<std::unique_ptr<SerialPort>, 2> serial_ports_;  // UART0's and UART1's far ends

    bool realtime_;
    std::chrono::steady_clock::time_point pace_wall_;
    std::uint64_t pace_ns_ = 0;
    double pace_speed_ = 0;

    std::optional<Terminal> terminal_;
    KeyDecoder keys_;
    std::deque<std::uint64_t> tap_starts_;  // of the taps typed and not yet begun
    std::uint64_t tap_free_ns_ = 0;          // when the last tap typed is over
    std::chrono::steady_clock::time_point last_draw_;

    std::optional<GdbServer> gdb_;  // none without --gdb, and once GDB has ended the run
    RunExpectation expectation_;
    std::optional<WebPanel> web_;   // none without --web
};

Session::Session(const RunOptions& options, std::vector<TimedInput> events)
    : board_(BoardOptions{.strict = options.strict, .status_skip = true}),
      end_ns_(options.for_ns.value_or(UINT64_MAX)),
      realtime_(options.pace == Pace::Realtime ||
                (options.pace == Pace::ByTerminal && ::isatty(STDOUT_FILENO))),
      expectation_(options.expect_text, options.fail_text) {
    for (const TimedInput& input : events) inputs_.emplace(input.t_ns, input);
    // The outputs only once the inputs are read: a bad input leaves every
    // file as it was.
    stdout_taken_ = options.serial_out_path == "-" || options.trace_path == "-";
    if (options.serial_out_path == "-" && options.trace_path == "-")
        throw UsageError("--serial-out and --trace cannot both be - (standard output)");
    board_.load(options.image);
    serial_out_ = open_output(options.serial_out_path, true);
    trace_ = open_output(options.trace_path, true);
    vcd_out_ = open_output(options.vcd_path);
    if (options.profile_path) {
        profile_ = open_output(options.profile_path);
        folded_ = open_output(*options.profile_path + ".folded");
    }
    for (unsigned i = 0; i < 2; ++i) {
        if (!options.serial[i]) continue;
        const std::string uart = "UART" + std::to_string(i);
        serial_ports_[i] = SerialPort::open(*options.serial[i], i ? "--serial1" : "--serial", uart);
        std::fprintf(stderr, "vboard: %s on %s\n", uart.c_str(), serial_ports_[i]->where().c_str());
    }
    if (options.stats) stats_.emplace(board_);
    if (profile_) {
        profiler_.emplace(board_.image().symbols(), board_.clock().now());
        board_.set_block_observer(&*profiler_);
    }
    if (!options.raw) console_.emplace();
    board_.set_adc_volts(options.adc_volts);
    if (vcd_out_) {
        vcd_.emplace(vcd_out_->file.get(), board_);
        board_.set_waveform_observer(&*vcd_);
    }
    board_.set_event_observer([this](const BoardEvent& e) { on_event(e); });
    if (options.gdb_port) {
        gdb_.emplace(board_, *options.gdb_port);
        std::fprintf(stderr, "vboard: waiting for GDB on port %u\n", unsigned{gdb_->port()});
    }
    if (options.web_port) {
        web_.emplace(*options.web_port, options.pace == Pace::Fast ? WebSpeed::Max : WebSpeed::X1);
        web_->on_adc(board_.ns(), board_.adc_volts());  // set before the page could see it as an event
        std::fprintf(stderr, "vboard: the board's page is at http://127.0.0.1:%u/\n", unsigned{web_->port()});
    }
    // Warnings only once the run is sure to start: bad usage is one line.
    const auto warn = [this](std::string_view message) {
        flush_console();  // what the firmware sent before the warning comes first
        std::fflush(stdout);
        std::fprintf(stderr, "vboard: warning: %.*s\n", static_cast<int>(message.size()), message.data());
    };
    for (const std::string& message : board_.diagnostics().messages()) warn(message);
    board_.diagnostics().set_sink(warn);
}

void Session::on_event(const BoardEvent& e) {
    if (e.kind == BoardEvent::Kind::Uart && e.port == 0) {
        console_bytes_.push_back(static_cast<char>(e.byte));
        if (serial_out_) std::fputc(e.byte, serial_out_->file.get());
        if (expectation_.feed(e.byte, e.t_ns)) board_.request_halt();
    }
    if (web_) web_->on_event(e);
    if (e.kind == BoardEvent::Kind::Uart && serial_ports_[e.port & 1])
        serial_ports_[e.port & 1]->send(std::string(1, static_cast<char>(e.byte)));
    if (trace_) {
        const std::string line = trace_line(e);
        std::fprintf(trace_->file.get(), "%s\n", line.c_str());
    }
}

int Session::run() {
    g_board = &board_;
    for (auto& port : serial_ports_)
        if (port) port->wait_for_client([this] { return stopping(); });
    if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "vboard: keys: space tap the push-button, k hold/release it, "
                             "+/- analog input by 10 mV, ]/[ by 100 mV, q quit\n");
        terminal_.emplace();
        draw_status(true);
    }
    restart_pace();

    RunEnd end = RunEnd::Done;
    while (!stopping() && board_.ns() < end_ns_) {
        if (gdb_) attend_debugger();
        const bool paused = web_ && attend_web();
        if ((gdb_ && gdb_->holds_board()) || paused) continue;
        // A fault GDB looked at ends the run once it has left.
        if ((!gdb_ || !gdb_->has_client()) && board_.fault()) {
            end = RunEnd::Fault;
            break;
        }
        end = run_until(std::min(end_ns_, board_.ns() + kSliceNs));
        flush_outputs();
        exchange_serial();
        if (stopping()) break;
        if (gdb_ && end != RunEnd::Done) {
            gdb_->report_stop(end);
            continue;
        }
        if (end == RunEnd::Fault) break;
        draw_status(false);
        keep_pace();
    }
    return finish(end);
}

// While GDB holds the board, virtual time stands still but the keys, the
// status line and the end of the run work as ever; while the board runs for
// it, or while no client is connected, GDB is heard between slices, for a
// Ctrl-C or a new connection.
void Session::attend_debugger() {
    gdb_->serve(gdb_->holds_board() ? kStatusInterval : std::chrono::milliseconds(0));
    if (gdb_->state() == GdbServer::State::Killed) {
        quit_ = true;
        gdb_.reset();
        return;
    }
    if (!gdb_->holds_board()) return;
    flush_outputs();
    draw_status(false);
    if (terminal_) handle_keys(terminal_->read_keys(std::chrono::milliseconds(0)));
    restart_pace();
}

// The page's commands; while the page has paused the run, virtual time
// stands still but the page, the keys and the status line work as ever.
bool Session::attend_web() {
    for (const WebCommand& c : web_->take_commands(web_->paused ? kStatusInterval : std::chrono::milliseconds(0)))
        apply(c);
    if (!web_->paused) return false;
    flush_outputs();
    draw_status(false);
    if (terminal_) handle_keys(terminal_->read_keys(std::chrono::milliseconds(0)));
    restart_pace();
    return true;
}

void Session::apply(const WebCommand& c) {
    switch (c.kind) {
    case WebCommand::Kind::Tap:
        queue_tap();
        break;
    case WebCommand::Kind::Key:
        board_.set_key(c.down);
        break;
    case WebCommand::Kind::Adc:
        board_.set_adc_volts(c.volts);
        break;
    case WebCommand::Kind::Pause:
        web_->paused = true;
        break;
    case WebCommand::Kind::Resume:
        web_->paused = false;
        break;
    case WebCommand::Kind::Speed:
        web_->speed = c.speed;
        break;
    case WebCommand::Kind::Reset:
        board_.reset();
        break;
    }
    draw_status(true);
}

// Virtual seconds to the wall clock's second; 0: as fast as possible. While
// a browser watches, its page sets the pace.
double Session::pace_speed() const {
    if (web_ && web_->watched()) {
        switch (web_->speed) {
        case WebSpeed::X1: return 1;
        case WebSpeed::X10: return 10;
        case WebSpeed::Max: return 0;
        }
    }
    return realtime_ ? 1 : 0;
}

void Session::restart_pace() {
    pace_wall_ = std::chrono::steady_clock::now();
    pace_ns_ = board_.ns();
}

// Runs to `t_ns`, stopping on the way wherever an input is due.
RunEnd Session::run_until(std::uint64_t t_ns) {
    while (true) {
        apply_due();
        if (board_.ns() >= t_ns) return RunEnd::Done;
        const std::uint64_t next = inputs_.empty() ? t_ns : std::min(t_ns, inputs_.begin()->first);
        if (const RunEnd end = board_.run_until_ns(next); end != RunEnd::Done) return end;
    }
}

// Inputs at or before the end of the run are applied; later ones never are.
void Session::apply_due() {
    const std::uint64_t now = std::min(board_.ns(), end_ns_);
    while (!inputs_.empty() && inputs_.begin()->first <= now) {
        apply(inputs_.begin()->second);
        inputs_.erase(inputs_.begin());
    }
}

void Session::apply(const TimedInput& input) {
    if (input.kind == TimedInput::Kind::Key)
        board_.set_key(input.key_down);
    else
        board_.set_adc_volts(input.volts);
}

void Session::flush_console() {
    if (console_bytes_.empty()) return;
    const std::string text = console_ ? console_->feed(console_bytes_) : console_bytes_;
    if (terminal_) terminal_->adapt();
    if (!stdout_taken_) std::fwrite(text.data(), 1, text.size(), stdout);
    console_bytes_.clear();
}

void Session::flush_outputs() {
    flush_console();
    std::fflush(stdout);
    if (serial_out_) std::fflush(serial_out_->file.get());
    if (trace_) std::fflush(trace_->file.get());
    if (vcd_) vcd_->flush(board_.ns());
    if (web_) web_->publish(board_);
}

// Between slices: what the UARTs sent goes to their clients, and what the
// clients sent goes onto the lines.
void Session::exchange_serial() {
    for (unsigned i = 0; i < serial_ports_.size(); ++i) {
        SerialPort* port = serial_ports_[i].get();
        if (!port) continue;
        port->exchange();
        const std::size_t pending = board_.uart(i).receive_pending();
        if (pending >= kLineAhead) continue;
        const std::string bytes = port->receive(kLineAhead - pending);
        board_.serial_receive(i, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    }
}

// Between slices: waits until the wall clock has caught up with the virtual
// one (with --realtime), reading the keys meanwhile on a terminal.
void Session::keep_pace() {
    using namespace std::chrono;
    const double speed = pace_speed();
    if (speed != pace_speed_) {  // a new pace counts from here
        pace_speed_ = speed;
        restart_pace();
    }
    const bool paced = speed > 0;
    const auto target =
        pace_wall_ + nanoseconds(paced ? static_cast<std::int64_t>(static_cast<double>(board_.ns() - pace_ns_) / speed) : 0);
    auto now = steady_clock::now();
    if (!paced || now - target > kMaxLag) {
        pace_wall_ = now;
        pace_ns_ = board_.ns();
    }
    do {
        const auto wait = paced ? ceil<milliseconds>(target - now) : milliseconds(0);
        if (terminal_)
            handle_keys(terminal_->read_keys(std::min(wait, kStatusInterval)));
        else if (wait.count() > 0)
            ::poll(nullptr, 0, static_cast<int>(std::min(wait, kStatusInterval).count()));  // a signal cuts it short
        now = steady_clock::now();
    } while (paced && now < target && !stopping());
}

void Session::handle_keys(std::string_view bytes) {
    const std::vector<KeyCommand> commands = keys_.decode(bytes);
    for (const KeyCommand& c : commands) {
        switch (c.command) {
        case Command::TapKey:
            queue_tap();
            break;
        case Command::Redraw:
            terminal_->adapt(true);
            break;
        case Command::ToggleKey:
            board_.set_key(!board_.key_down());
            break;
        case Command::AdcStep:
            board_.set_adc_volts(stepped_volts(board_.adc_volts(), c.step_mv));
            break;
        case Command::Quit:
            quit_ = true;
            break;
        case Command::Interrupt:
            g_interrupted = SIGINT;  // the terminal's own interrupt key, ending the run as SIGINT does
            break;
        }
    }
    if (!commands.empty()) draw_status(true);
}

// A tap is a press and a release of kTapNs each; one typed while another
// plays begins when it is over, so that the firmware sees each.
void Session::queue_tap() {
    const std::uint64_t start = std::max(board_.ns(), tap_free_ns_);
    tap_free_ns_ = start + 2 * kTapNs;
    inputs_.emplace(start, TimedInput{.kind = TimedInput::Kind::Key, .key_down = true});
    inputs_.emplace(start + kTapNs, TimedInput{.kind = TimedInput::Kind::Key, .key_down = false});
    tap_starts_.push_back(start);
    apply_due();
}

void Session::draw_status(bool now) {
    if (!terminal_) return;
    const auto wall = std::chrono::steady_clock::now();
    if (!now && wall - last_draw_ < kStatusInterval) return;
    last_draw_ = wall;
    while (!tap_starts_.empty() && tap_starts_.front() <= board_.ns()) tap_starts_.pop_front();
    const char* debugger = "";
    if (gdb_ && gdb_->state() == GdbServer::State::Waiting) debugger = "waiting for GDB";
    if (gdb_ && gdb_->state() == GdbServer::State::Halted) debugger = "GDB holds the core";
    terminal_->draw_status(status_line({.leds = board_.leds(),
                                        .key_down = board_.key_down(),
                                        .adc_volts = board_.adc_volts(),
                                        .dac_mv = board_.dac_mv(),
                                        .t_ns = board_.ns(),
                                        .debugger = debugger,
                                        .taps_waiting = static_cast<unsigned>(tap_starts_.size())},
                                       terminal_->columns()));
}

void Session::write_profile() {
    board_.set_block_observer(nullptr);
    profiler_->finish(board_.clock().now());
    std::fprintf(profile_->file.get(), "# %s: %s of virtual time, %llu cycles; flame graph stacks in %s\n%s",
                 board_.image().path().c_str(), format_seconds(board_.ns()).c_str(),
                 static_cast<unsigned long long>(profiler_->total()), folded_->path.c_str(),
                 profiler_->report().c_str());
    const std::string folded = profiler_->folded();
    std::fwrite(folded.data(), 1, folded.size(), folded_->file.get());
}

int Session::finish(RunEnd end) {
    g_board = nullptr;  // the board outlives no signal handler's use of it
    flush_console();
    if (console_) {
        const std::string rest = console_->finish();
        if (!stdout_taken_) std::fwrite(rest.data(), 1, rest.size(), stdout);
    }
    draw_status(true);
    terminal_.reset();
    std::fflush(stdout);
    if (web_) web_->publish(board_, false);
    for (auto& port : serial_ports_)
        if (port) port->exchange();  // what is left for the clients, as far as they take it now

    int code = 0;
    if (end == RunEnd::Fault) {
        if (board_.fault())
            std::fprintf(stderr, "vboard: the firmware faulted: %s\n", board_.describe_fault().c_str());
        else
            std::fprintf(stderr, "vboard: the firmware faulted at %s\n",
                         board_.describe(board_.cpu().block_pc()).c_str());
        code = 3;
    } else if (const int signal_number = g_interrupted) {
        std::fprintf(stderr, "vboard: ended by %s at %s of virtual time\n", signal_name(signal_number),
                     format_seconds(board_.ns()).c_str());
        code = 128 + signal_number;  // as a shell reports a process a signal ended
    } else {
        const RunExpectation::Verdict verdict = expectation_.verdict(std::min(board_.ns(), end_ns_));
        if (!verdict.message.empty()) std::fprintf(stderr, "%s\n", verdict.message.c_str());
        code = verdict.exit_code;
    }
    if (profiler_) write_profile();
    if (stats_) std::fputs(stats_->report(board_).c_str(), stderr);
    if (vcd_) vcd_->finish(board_.ns());
    for (std::optional<Output>* out : {&serial_out_, &trace_, &profile_, &folded_, &vcd_out_}) {
        if (!*out) continue;
        std::FILE* f = (*out)->file.release();
        const bool failed = std::ferror(f) != 0;
        if (std::fclose(f) != 0 || failed) {
            std::fprintf(stderr, "vboard: %s: cannot write: %s\n", (*out)->path.c_str(), std::strerror(errno));
            if (code == 0) code = 2;
        }
    }
    if (gdb_) gdb_->report_exit(code);
    return code;
}

}  // namespace

int run_board(const RunOptions& options) {
    // From the start: a signal while the image loads still ends the run
    // cleanly, once it is set up.
    install_interrupt_handlers();
    check_run_files(options);
    std::vector<TimedInput> events;
    if (options.events_path) events = read_events(*options.events_path);
    Session session(options, std::move(events));
    return session.run();
}

}  // namespace vboard::cli
