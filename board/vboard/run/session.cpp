#include "vboard/run/session.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "board.h"
#include "image/input_file.h"
#include "vboard/command_line/run_files.h"
#include "vboard/command_line/value_text.h"
#include "vboard/input/events_file.h"
#include "vboard/input/input_queue.h"
#include "vboard/outputs/output_file.h"
#include "vboard/run/attachments.h"
#include "vboard/snapshot/snapshot_file.h"

namespace vboard::cli {

namespace {

// The board runs in slices of virtual time; between them every attachment
// has its turn (outputs flushed, keys read, GDB and the page heard) and the
// pace is kept.
constexpr std::uint64_t kSliceNs = 10'000'000;
// Behind the wall clock by more than this (a slow host, a suspended
// process), the pace starts afresh instead of racing to catch up.
constexpr std::chrono::milliseconds kMaxLag{200};
// The longest one wait for input, while the core is held or the run keeps
// pace: the run sees a request to end, and the others have their turns
// while the core is held, at least this often.
constexpr std::chrono::milliseconds kTurnInterval{50};

// The signal that asked for the end of the run, 0 for none. The handler also
// halts the core wherever it is, so that the run ends at once whatever the
// firmware does; a second signal of the same kind ends the process outright.
volatile std::sig_atomic_t g_interrupted = 0;
std::atomic<Board*> g_board = nullptr;

void on_interrupt(int signal_number) {
    g_interrupted = signal_number;
    if (Board* board = g_board.load()) board->request_halt();
}

void install_interrupt_handlers() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    action.sa_flags = SA_RESETHAND;  // and no SA_RESTART: a wait returns at once
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

struct Events {
    std::vector<BoardInput> inputs;
    std::optional<std::string> image_digest;  // a recording's
};

Events read_events(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = read_input_file(path, kMaxEventsFileBytes, "an events file");
    } catch (const InputFileError& e) {
        throw UsageError(e.what());
    }
    const std::string text(bytes.begin(), bytes.end());
    std::istringstream in(text);
    try {
        return {parse_events(in, path), recorded_image_digest(text)};
    } catch (const BadValue& e) {
        throw UsageError(e.what());
    }
}

// A recording replays only on the image it was made with.
void check_recorded_image(const std::string& events_path, const Events& events, const Image& image) {
    if (events.image_digest && *events.image_digest != to_hex(image.sha256()))
        throw UsageError(events_path + ": recorded with another image (SHA-256 " + *events.image_digest + "), not with " +
                         image.path() + " (" + to_hex(image.sha256()) + "): it replays only on its own image");
}

std::optional<SemihostingOptions> semihosting_options(const RunOptions& options) {
    if (!options.semihosting) return std::nullopt;
    return SemihostingOptions{.cmdline = options.semihosting_cmdline.value_or(options.image)};
}

// The loop of a run and its pace; everything else a run does is attached to
// it (run/attachment.h).
class Session final : private RunControl {
public:
    Session(const RunOptions& options, const Events& events);
    int run();

private:
    // RunControl
    Board& board() override { return board_; }
    InputQueue& inputs() override { return inputs_; }
    void end_run() override { ended_ = true; }
    void interrupt(int signal_number) override { g_interrupted = signal_number; }
    bool ending() const override { return ended_ || g_interrupted; }
    std::string_view status_note() const override;
    std::optional<std::vector<std::uint8_t>> snapshot() const override {
        if (std::ranges::any_of(attachments_, [](const auto& a) { return a->shows_the_past(); })) return std::nullopt;
        return snapshot_bytes(board_, [this](StateWriter& out) { save_run(out); });
    }

    // The run's part of a snapshot: the inputs not yet applied, then the
    // attachments' parts.
    void save_run(StateWriter& out) const;
    void load_run(StateReader& in);
    // Gives each attachment its part of the loaded snapshot, if it has one.
    void load_attachment_parts(const std::string& path);

    // Every attachment's turn; `waiter` may wait up to `wait` for its input.
    void give_turns(const Attachment* waiter, std::chrono::milliseconds wait);
    void end_if_reader_gone();
    Attachment* holder() const;
    bool stop_taken(Stop end);
    bool fault_kept_open() const;
    double pace_speed() const;
    void restart_pace();
    void keep_pace();
    // Writes the snapshots whose time has come.
    void save_due();
    int finish(Stop end);

    Board board_;
    InputQueue inputs_;
    std::uint64_t end_ns_;
    bool ended_ = false;
    std::vector<std::unique_ptr<Attachment>> attachments_;
    std::vector<RunOptions::SaveAt> save_at_;  // not yet written, by time
    bool save_failed_ = false;
    std::optional<std::uint64_t> halt_at_;  // where GDB takes the core
    // The loaded snapshot's attachment parts, by name, until the attachments
    // are made.
    AttachmentParts loaded_parts_;

    bool realtime_;
    std::chrono::steady_clock::time_point pace_wall_;
    std::uint64_t pace_ns_ = 0;
    double pace_speed_ = 0;
};

Session::Session(const RunOptions& options, const Events& events)
    : board_(BoardOptions{.strict = options.strict,
                          .status_skip = true,
                          .keep_serial = false,
                          .exception_events = options.trace_exceptions,
                          .semihosting = semihosting_options(options)}),
      inputs_(board_, options.for_ns.value_or(UINT64_MAX)),
      end_ns_(options.for_ns.value_or(UINT64_MAX)),
      save_at_(options.save_at),
      halt_at_(options.halt_at_ns),
      realtime_(options.pace == Pace::Realtime ||
                (options.pace == Pace::ByTerminal && ::isatty(STDOUT_FILENO))) {
    board_.load(options.image);
    if (options.events_path) check_recorded_image(*options.events_path, events, board_.image());
    if (options.load_path) {
        load_snapshot(*options.load_path, board_, [this](StateReader& in) { load_run(in); });
    } else {
        // The input from reset on is where the outputs begin, not an event.
        inputs_.push({.kind = BoardInput::Kind::Analog, .volts = options.adc_volts});
    }
    attachments_ = make_attachments(options, *this);
    if (options.load_path) load_attachment_parts(*options.load_path);
    board_.set_event_observer([this](const BoardEvent& e) {
        for (const auto& a : attachments_) a->on_event(e);
    });
    // A loaded run has had the events before its snapshot's moment.
    for (const BoardInput& input : events.inputs)
        if (!options.load_path || input.t_ns >= board_.ns()) inputs_.push(input);
}

void Session::save_run(StateWriter& out) const {
    AttachmentParts parts;
    for (const auto& a : attachments_) {
        if (a->snapshot_part().empty()) continue;
        StateWriter part;
        a->save_part(part);
        parts.emplace_back(std::string(a->snapshot_part()), part.take());
    }
    save_run_part(out, inputs_, parts);
}

void Session::load_run(StateReader& in) { load_run_part(in, inputs_, loaded_parts_); }

// A part no attachment of this run asks for is skipped; an attachment whose
// part the snapshot lacks starts afresh.
void Session::load_attachment_parts(const std::string& path) {
    for (const auto& a : attachments_) {
        const std::string_view name = a->snapshot_part();
        if (name.empty()) continue;
        const auto found = std::ranges::find_if(loaded_parts_, [name](const auto& p) { return std::get<0>(p) == name; });
        if (found == loaded_parts_.end()) continue;
        const std::string what = path + ": run: attachments: " + std::string(name);
        try {
            StateReader in(std::get<1>(*found), what);
            a->load_part(in);
            if (!in.done()) throw StateError(what + ": more bytes than this vboard reads");
        } catch (const StateError& e) {
            const std::string message = e.what();
            throw UsageError(message.starts_with(what) ? message : what + ": " + message);
        }
    }
    loaded_parts_.clear();
}

void Session::save_due() {
    while (!save_at_.empty() && board_.ns() >= save_at_.front().t_ns) {
        try {
            write_snapshot(save_at_.front().path, board_, [this](StateWriter& out) { save_run(out); });
        } catch (const UsageError& e) {
            std::fprintf(stderr, "vboard: --save-at: %s\n", e.what());
            save_failed_ = true;
        }
        save_at_.erase(save_at_.begin());
    }
}

std::string_view Session::status_note() const {
    for (const auto& a : attachments_)
        if (const std::string_view note = a->status_note(); !note.empty()) return note;
    return {};
}

void Session::give_turns(const Attachment* waiter, std::chrono::milliseconds wait) {
    for (const auto& a : attachments_) a->turn(a.get() == waiter ? wait : std::chrono::milliseconds(0));
    end_if_reader_gone();
}

// Standard output's reader has gone (`vboard run ... | head`): the run ends
// as SIGPIPE would have ended it, with everything else written up to here.
void Session::end_if_reader_gone() {
    if (standard_output_error() == EPIPE && !g_interrupted) g_interrupted = SIGPIPE;
}

Attachment* Session::holder() const {
    for (const auto& a : attachments_)
        if (a->holds_core()) return a.get();
    return nullptr;
}

bool Session::stop_taken(Stop end) {
    for (const auto& a : attachments_)
        if (a->take_stop(end)) return true;
    return false;
}

bool Session::fault_kept_open() const {
    return std::ranges::any_of(attachments_, [](const auto& a) { return a->keeps_fault_open(); });
}

int Session::run() {
    g_board = &board_;
    for (const auto& a : attachments_) a->start();
    restart_pace();

    Stop end = Stop::Limit;
    save_due();  // a time the loaded snapshot had passed
    give_turns(nullptr, std::chrono::milliseconds(0));
    while (!ending() && board_.ns() < end_ns_) {
        // While the core is held, virtual time stands still, but the
        // attachments work as ever: the holder waits for its input.
        if (const Attachment* held_by = holder()) {
            give_turns(held_by, kTurnInterval);
            restart_pace();
            continue;
        }
        if (board_.fault() && !fault_kept_open()) {
            end = Stop::Fault;
            break;
        }
        std::uint64_t slice_end = std::min(end_ns_, ns_after(board_.ns(), kSliceNs));
        if (!save_at_.empty()) slice_end = std::min(slice_end, save_at_.front().t_ns);
        if (halt_at_ && board_.ns() < *halt_at_) slice_end = std::min(slice_end, *halt_at_);
        end = inputs_.run_until(slice_end);
        save_due();
        give_turns(nullptr, std::chrono::milliseconds(0));
        if (ending() || end == Stop::Exited) break;
        if (end != Stop::Limit) {
            if (stop_taken(end)) continue;
            if (end == Stop::Fault) break;
        }
        keep_pace();
    }
    return finish(end);
}

// Virtual seconds to the wall clock's second; 0: as fast as possible. An
// attachment may set it (a watching page).
double Session::pace_speed() const {
    for (const auto& a : attachments_)
        if (const std::optional<double> speed = a->pace()) return *speed;
    return realtime_ ? 1 : 0;
}

void Session::restart_pace() {
    pace_wall_ = std::chrono::steady_clock::now();
    pace_ns_ = board_.ns();
}

// Waits until the wall clock has caught up with the virtual one, taking
// the input an attachment waits for meanwhile (the terminal's keys).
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
        return;
    }
    while (now < target && !ending()) {
        const auto wait = std::min(ceil<milliseconds>(target - now), kTurnInterval);
        const bool waited = std::ranges::any_of(attachments_, [wait](const auto& a) { return a->wait_for_input(wait); });
        if (!waited) ::poll(nullptr, 0, static_cast<int>(wait.count()));  // a signal cuts it short
        now = steady_clock::now();
    }
}

int Session::finish(Stop end) {
    g_board = nullptr;  // the board outlives no signal handler's use of it
    // Before the attachments stop: the fault, if it is one, is their event.
    end = board_.end_run(end);
    for (const auto& a : attachments_) a->stop();
    flush_standard_output();
    end_if_reader_gone();

    const RunOutcome outcome{.end = end,
                             .signal = g_interrupted,
                             .faulted = end == Stop::Fault,
                             .run_ns = std::min(board_.ns(), end_ns_)};
    int code = 0;
    if (end == Stop::Exited) {
        code = board_.exit_status().value_or(1);
        if (code != 0) std::fprintf(stderr, "vboard: the firmware exited with status %d\n", code);
    } else if (outcome.faulted) {
        if (board_.fault()) {
            std::fprintf(stderr, "vboard: the firmware faulted: %s\n", board_.describe_fault().c_str());
            if (board_.fault()->semihosting_call)
                std::fprintf(stderr, "vboard: bkpt 0xab is a semihosting call: run with --semihosting to serve it\n");
        } else {
            std::fprintf(stderr, "vboard: the firmware faulted at %s\n",
                         board_.describe(board_.cpu().block_pc()).c_str());
        }
        code = 3;
    } else if (outcome.signal) {
        std::fprintf(stderr, "vboard: ended by %s at %s of virtual time\n", signal_name(outcome.signal),
                     format_seconds(board_.ns()).c_str());
        code = 128 + outcome.signal;  // as a shell reports a process a signal ended
    }
    for (const RunOptions::SaveAt& save : save_at_)
        std::fprintf(stderr, "vboard: --save-at %s: the run ended at %s, before it; %s not written\n",
                     format_seconds(save.t_ns).c_str(), format_seconds(board_.ns()).c_str(), save.path.c_str());
    if ((save_failed_ || !save_at_.empty()) && code == 0) code = 2;
    if (halt_at_ && board_.ns() < *halt_at_)
        std::fprintf(stderr, "vboard: --halt-at %s: the run ended at %s, before it\n",
                     format_seconds(*halt_at_).c_str(), format_seconds(board_.ns()).c_str());
    for (const auto& a : attachments_) code = a->finish(outcome, code);
    // Told once, whichever output wrote it; a reader that went away was told
    // as SIGPIPE.
    if (const std::optional<std::string> failure = standard_output_failure();
        failure && standard_output_error() != EPIPE) {
        std::fprintf(stderr, "vboard: %s\n", failure->c_str());
        if (code == 0) code = 2;
    }
    return code;
}

}  // namespace

int run_board(const RunOptions& options) {
    // From the start: a signal while the image loads still ends the run
    // cleanly, once it is set up.
    install_interrupt_handlers();
    check_run_files(options);
    Events events;
    if (options.events_path) events = read_events(*options.events_path);
    Session session(options, events);
    return session.run();
}

}  // namespace vboard::cli
