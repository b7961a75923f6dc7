/*
 * Carries out a scenario's steps in order on one board and turns what happens into a result. Each
 * step goes through perform(), which queues an input, checks the board's state, or runs virtual
 * time through advance_to(). While time runs, the board calls back with UART bytes and warnings;
 * those callbacks leave flags and text in shared members and ask for a halt, and advance_to()
 * reads the flags to say why it ended. The first step that returns a failure text ends the loop,
 * after which the run gathers serial text, coverage and the trace, and the failure files where
 * they were asked for.
 */
#include "vboard/scenario/scenario_run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>

#include "board.h"
#include "vboard/command_line/options.h"
#include "vboard/outputs/console_text.h"
#include "vboard/outputs/serial_match.h"
#include "vboard/command_line/value_text.h"
#include "vboard/input/events_file.h"
#include "vboard/input/input_queue.h"
#include "vboard/outputs/output_file.h"
#include "vboard/outputs/trace_output.h"
#include "vboard/snapshot/snapshot_file.h"

namespace vboard::cli {

namespace {

// How much of the line a failure shows.
constexpr std::size_t kShownBytes = 200;
// The board runs in slices of virtual time, so that a stop asked for from
// outside is seen soon however long a step is.
constexpr std::uint64_t kSliceNs = 10'000'000;

// Of the bytes expect-quiet saw, as many as a message may hold.
constexpr std::size_t kQuietShownBytes = 1024;

// Bytes as the console shows them, GB2312 decoded, but with their zero bytes
// kept: nothing that was sent goes unseen.
std::string as_text(std::string_view bytes) {
    ConsoleText console;
    std::string out;
    for (const char c : bytes) out += c == '\0' ? std::string(1, '\0') : console.feed(std::string_view(&c, 1));
    return out + console.finish();
}

// One digit for each LED in index order, so a board with only the first three lit gives
// "11100000", the form an expect-leds step is written in.
std::string leds_text(const std::array<bool, Board::kLedCount>& leds) {
    std::string out;
    for (const bool on : leds) out += on ? '1' : '0';
    return out;
}

class ScenarioRun {
public:
    ScenarioRun(const Scenario& scenario, const std::shared_ptr<const FlashImage>& image, const std::optional<std::string>& trace_path,
                const std::atomic<bool>* stop, const LineTable* coverage_lines, bool werror,
                const std::optional<FailureFiles>& failure_files);
    ScenarioResult run();

private:
    // The snapshot a failure would leave, taken anew as each step begins.
    void keep_snapshot();
    // The replay file and the snapshot, for the step `number` that failed.
    void write_failure_files(const ScenarioResult& result, std::size_t number) const;
    // Why advance_to() came back. Reached means the step's own time came; Deadline means the
    // scenario's timeout cut it short of that time.
    enum class Reach { Reached, Matched, Deadline, Fault, Stopped, Exited, Warned };
    // Runs to `t_ns`, or to the scenario's end, or until the awaited text came.
    // Runs to `t_ns`, the scenario's timeout at most; a step that acts at
    // its end (a delay, a quiet window) asks for a firm end.
    Reach advance_to(std::uint64_t t_ns, RunEnd end = RunEnd::Pause);
    // What went wrong, if anything.
    std::optional<std::string> perform(const Step& step);
    std::optional<std::string> wait_serial(const Step& step);
    std::optional<std::string> expect_quiet(const Step& step);
    std::optional<std::string> expect_exit(const Step& step);
    std::string why(Reach reach) const;  // for a run that did not reach its time
    void on_event(const BoardEvent& e);

    // A reference, not a copy: the scenario must outlive the run.
    const Scenario& scenario_;
    // May be null, when nobody can ask for a stop.
    const std::atomic<bool>* stop_;
    bool werror_;
    bool stopped_ = false;
    Board board_;
    // Once set it stays set: later steps must not run a board whose firmware has exited.
    bool exited_ = false;
    // Built from board_, so it has to stay declared after it.
    InputQueue inputs_{board_};
    std::optional<TraceOutput> trace_;
    SerialMatch serial_;
    // Set only while a wait-serial step is under way; on_event() looks for a match only then.
    std::optional<SerialMatch::Awaited> awaited_;
    bool matched_ = false;
    // Counted from the start of the run and never reset; expect_quiet() takes the difference over
    // its window.
    std::size_t uart0_bytes_ = 0;
    std::optional<std::uint64_t> first_byte_ns_;  // of UART0, since it was last cleared
    std::vector<std::string> warnings_;
    std::optional<CoverageRecorder> coverage_;
    std::optional<FailureFiles> failure_files_;
    std::vector<BoardInput> inputs_taken_;  // for the replay file
    std::vector<std::uint8_t> snapshot_;    // before the step under way
    std::uint64_t snapshot_ns_ = 0;
};

ScenarioRun::ScenarioRun(const Scenario& scenario, const std::shared_ptr<const FlashImage>& image,
                         const std::optional<std::string>& trace_path, const std::atomic<bool>* stop,
                         const LineTable* coverage_lines, bool werror,
                         const std::optional<FailureFiles>& failure_files)
    : scenario_(scenario),
      stop_(stop),
      werror_(werror),
      // The scenario keeps what it matches; the semihosting console has no input.
      board_(BoardOptions{.keep_serial = false,
                          .semihosting = scenario.semihosting ? std::optional(SemihostingOptions{.cmdline = image->image.path()})
                                                              : std::nullopt}) {
    // Made before the image is loaded but started only at the constructor's end, so an image that
    // fails to load throws before start().
    if (trace_path) trace_.emplace(*trace_path);
    // Set before the image loads, so a warning given while loading is kept too. The message is
    // stored before the halt is asked for, because advance_to() recognises a warning by the list
    // no longer being empty.
    board_.diagnostics().set_sink([this](std::string_view message) {
        warnings_.emplace_back(message);
        if (werror_) board_.request_halt();  // the step fails where the warning came
    });
    board_.load(image);
    if (coverage_lines) {
        // The recorder needs the loaded image and the clock's present value, so this has to follow
        // load().
        coverage_.emplace(*coverage_lines, board_.image(), board_.clock().now());
        board_.add_block_observer(&*coverage_);
    }
    // Pushed before the recorder is installed below, so this first voltage is not among the
    // recorded inputs. A replay gets it from the --adc option that write_failure_files() puts in
    // the header instead.
    inputs_.push({.kind = BoardInput::Kind::Analog, .volts = scenario.adc_volts});
    // From here on, as a run given --adc takes them.
    failure_files_ = failure_files;
    if (failure_files_) inputs_.set_recorder([this](const BoardInput& input) { inputs_taken_.push_back(input); });
    board_.set_event_observer([this](const BoardEvent& e) { on_event(e); });
    // The image has loaded: the scenario runs, and its trace begins.
    if (trace_) trace_->start();
}

// Only port 0 feeds the matching and the byte count; events of other ports and kinds go to the
// trace alone. The byte has to be fed before seen() is asked, or a match would be noticed one byte
// late.
void ScenarioRun::on_event(const BoardEvent& e) {
    if (e.kind == BoardEvent::Kind::Uart && e.port == 0) {
        serial_.feed(e.byte);
        ++uart0_bytes_;
        if (!first_byte_ns_) first_byte_ns_ = e.t_ns;
        if (awaited_ && !matched_ && serial_.seen(*awaited_)) {
            matched_ = true;
            board_.request_halt();  // the next step acts at once
        }
    }
    if (trace_) trace_->on_event(e);
}

// The reasons to end are checked before each slice, and a warning and a match once more after the
// loop, since either may come in the last slice or when there is no time left to run. A warning
// goes ahead of a match. With a timeout of 10 s, a delay from 9.5 s to 10.5 s runs to 10 s and
// gives Deadline; a target of exactly 10 s gives Reached.
ScenarioRun::Reach ScenarioRun::advance_to(std::uint64_t t_ns, RunEnd end) {
    const std::uint64_t until = std::min(t_ns, scenario_.timeout_ns);
    while (board_.ns() < until) {
        if (werror_ && !warnings_.empty()) return Reach::Warned;
        if (awaited_ && matched_) return Reach::Matched;
        if (exited_) return Reach::Exited;
        if (stop_ && stop_->load()) {
            stopped_ = true;
            return Reach::Stopped;
        }
        // A halt asked for by a match at the very end of the previous run
        // ends this one at once; the loop goes on.
        const std::uint64_t slice_end = ns_after(board_.ns(), kSliceNs);
        // Only the slice that gets to the target uses the caller's end. A 25 ms delay runs as 10
        // ms and 10 ms with Pause, then 5 ms with Firm.
        const Stop stop = inputs_.run_until(std::min(until, slice_end), slice_end < until ? RunEnd::Pause : end);
        if (stop == Stop::Fault) return Reach::Fault;
        if (stop == Stop::Exited) {
            exited_ = true;
            return Reach::Exited;
        }
    }
    if (werror_ && !warnings_.empty()) return Reach::Warned;
    if (awaited_ && matched_) return Reach::Matched;
    return t_ns > scenario_.timeout_ns ? Reach::Deadline : Reach::Reached;
}

// For Fault the board must hold a fault, as it is read without a check. Any reach not named here
// gets the timeout's text, so callers must not pass Reached or Matched.
std::string ScenarioRun::why(Reach reach) const {
    if (reach == Reach::Fault) {
        const bool semihosting_call = board_.fault()->semihosting_call;
        return "the firmware faulted: " + board_.describe_fault() +
               (semihosting_call ? "; bkpt 0xab is a semihosting call: give the scenario semihosting: true, or "
                                   "run vboard test --semihosting"
                                 : "");
    }
    if (reach == Reach::Exited)
        return "the firmware exited with status " + std::to_string(board_.exit_status().value_or(1));
    if (reach == Reach::Stopped) return "stopped";
    if (reach == Reach::Warned) return "a warning, which --werror makes a failure: " + warnings_.front();
    return "the scenario's timeout of " + format_duration(scenario_.timeout_ns) + " ran out";
}

ScenarioResult ScenarioRun::run() {
    // The clock starts here, so building the board and loading the image are not in host_seconds.
    const auto started = std::chrono::steady_clock::now();
    ScenarioResult result;
    result.passed = true;
    std::size_t failed = 0;
    for (std::size_t i = 0; i < scenario_.steps.size(); ++i) {
        const Step& step = scenario_.steps[i];
        // Taken before the step gives any input, replacing the one before; when a step fails, the
        // last one is already in hand.
        keep_snapshot();
        if (const std::optional<std::string> failure = perform(step)) {
            result.passed = false;
            result.failure = "step " + std::to_string(i + 1) + " " + step.shown + ": " + *failure;
            result.failed_step = std::string(step_name(step.kind));
            result.failed_line = step.line;
            failed = i + 1;
            break;
        }
    }
    // However the steps went, a core still inside a fault handler at the end
    // has faulted, and the scenario fails with the fault's report.
    if (!stopped_ && board_.end_run(exited_ ? Stop::Exited : Stop::Limit) == Stop::Fault) {
        if (result.passed) {
            result.passed = false;
            result.failure = "at the scenario's end, " + why(Reach::Fault);
            result.failed_step = "fault";
        } else {
            result.failure += "; " + why(Reach::Fault);
        }
    }
    result.stopped = stopped_;
    result.virtual_ns = board_.ns();
    // A stopped run proves neither pass nor failure, so files left by an earlier run are neither
    // written over nor removed.
    if (failure_files_ && !stopped_) write_failure_files(result, failed);
    result.serial = serial_.raw();
    result.serial_text = serial_.decoded();
    result.warnings = warnings_;
    if (coverage_) {
        // The board holds a bare pointer to the recorder, so it is taken off before the recorder
        // is finished and read.
        board_.remove_block_observer(&*coverage_);
        coverage_->finish(board_.clock().now());
        result.coverage = coverage_->coverage();
    }
    // A trace that could not be written throws here, so the caller gets no result even if every
    // step held.
    if (trace_)
        if (const std::optional<std::string> failure = trace_->close()) throw UsageError(*failure);
    result.host_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

void ScenarioRun::keep_snapshot() {
    if (!failure_files_) return;
    // The queue is saved along with the board, so inputs pushed but not yet taken are in the
    // snapshot as well.
    snapshot_ = snapshot_bytes(board_, [this](StateWriter& out) { save_run_part(out, inputs_); });
    snapshot_ns_ = board_.ns();
}

void ScenarioRun::write_failure_files(const ScenarioResult& result, std::size_t number) const {
    if (result.passed) {
        // A missing file is the usual case after a pass, so errors from removing are ignored.
        std::error_code ignored;
        std::filesystem::remove(failure_files_->replay_path, ignored);
        std::filesystem::remove(failure_files_->snapshot_path, ignored);
        return;
    }
    const std::string image = board_.image().path();
    // The time given is the scenario's end since reset, not what remains: a snapshot at 2 s of a
    // run that ended at 3.5 s says --for 3500000000ns.
    const std::string snapshot_run = "vboard run " + image + " --load " + failure_files_->snapshot_path + " --for " +
                                     std::to_string(board_.ns()) + "ns";
    // The voltage option is left out at 0, which is the default. Later set-adc steps are not
    // options but recorded inputs.
    Recording recording{
        .image_path = image,
        .image_sha256 = board_.image().sha256(),
        .end_ns = board_.ns(),
        .replay_options = std::string(scenario_.adc_volts != 0 ? " --adc " + exact_volts(scenario_.adc_volts) : "") +
                          (scenario_.semihosting ? " --semihosting" : ""),
        .notes = {"the failure of " + scenario_.path + ": " + result.failure,
                  "from just before step " + std::to_string(number) + ", at " + std::to_string(snapshot_ns_) +
                      " ns: " + snapshot_run},
        .inputs = inputs_taken_};
    OutputFile replay(failure_files_->replay_path);
    replay.begin();
    replay.write(recording_text(recording, failure_files_->replay_path));
    if (const std::optional<std::string> failure = replay.close()) throw UsageError(*failure);
    write_snapshot_bytes(failure_files_->snapshot_path, snapshot_);
}

// Returns nothing when the step held, otherwise the text that run() puts after the step's name.
// Steps that only push an input or look at the board let no virtual time pass, so several in a row
// act at the same instant.
std::optional<std::string> ScenarioRun::perform(const Step& step) {
    if (exited_ && step.kind != Step::Kind::ExpectExit) return why(Reach::Exited);
    switch (step.kind) {
    case Step::Kind::WaitSerial:
        return wait_serial(step);
    case Step::Kind::Press:
    case Step::Kind::Release:
        inputs_.push({.kind = step.kind == Step::Kind::Press ? BoardInput::Kind::KeyDown : BoardInput::Kind::KeyUp});
        return std::nullopt;
    // push() gives back the time of the release, so with a 50 ms hold the next step begins 50 ms
    // after the key went down.
    case Step::Kind::Tap: {
        // The step is over once the key is let go.
        const std::uint64_t released = inputs_.push({.kind = BoardInput::Kind::Tap, .hold_ns = step.ns});
        keep_snapshot();  // with the tap in it
        const Reach reach = advance_to(released);
        return reach == Reach::Reached ? std::nullopt : std::optional(why(reach));
    }
    case Step::Kind::Delay: {
        // Firm, because the next step acts at the very end of the delay. The time counts from now:
        // 100ms begun at 2 s ends at 2.1 s.
        const Reach reach = advance_to(ns_after(board_.ns(), step.ns), RunEnd::Firm);
        return reach == Reach::Reached ? std::nullopt : std::optional(why(reach));
    }
    case Step::Kind::SetAdc:
        inputs_.push({.kind = BoardInput::Kind::Analog, .volts = step.volts});
        return std::nullopt;
    case Step::Kind::ExpectLeds: {
        const std::string lit = leds_text(board_.leds());
        // The step's text must be at least as long as the LED string, which the reading of the
        // file has to ensure. Wanting "111xxxxx" with "11000000" lit fails at the third character;
        // an x passes either way.
        for (std::size_t i = 0; i < lit.size(); ++i) {
            const char want = step.text[i];
            if (want != 'x' && want != 'X' && want != lit[i]) return "the LEDs are \"" + lit + "\"";
        }
        return std::nullopt;
    }
    case Step::Kind::ExpectDac: {
        // No value means AOUT is not driven. "off" holds only then, and a wanted voltage fails
        // then. If "off" was wanted but the DAC drives, both tests below fall through to the
        // message with its voltage.
        const std::optional<double> mv = board_.dac_mv();
        if (!step.mv && !mv) return std::nullopt;
        if (!mv) return std::string("the DAC drives no output (AOUT is not selected on P0.26)");
        // Both ends count: 1250 within 2 takes 1248 to 1252 mV.
        if (step.mv && std::fabs(*mv - *step.mv) <= step.within_mv) return std::nullopt;
        std::ostringstream out;
        out << "the DAC is at " << *mv << " mV";
        return out.str();
    }
    case Step::Kind::ExpectQuiet:
        return expect_quiet(step);
    case Step::Kind::ExpectExit:
        return expect_exit(step);
    case Step::Kind::Reset:
        inputs_.push({.kind = BoardInput::Kind::Reset});
        return std::nullopt;
    case Step::Kind::SendSerial:
        inputs_.push({.kind = BoardInput::Kind::SerialBytes, .port = step.uart, .bytes = step.text});
        return std::nullopt;
    }
    // Each kind returns from its own case; this line only answers for a value outside the enum.
    return std::nullopt;
}

std::optional<std::string> ScenarioRun::wait_serial(const Step& step) {
    const std::uint64_t start = board_.ns();
    // A step without its own timeout may use all the time the scenario has left.
    const std::uint64_t limit = step.timeout_ns ? ns_after(start, *step.timeout_ns) : scenario_.timeout_ns;
    awaited_ = step.regex ? SerialMatch::pattern(step.text) : SerialMatch::Awaited{.text = step.text};
    // The text may have arrived during an earlier step, so what is already received is tried
    // first, and on a match no time passes.
    matched_ = serial_.seen(*awaited_);
    const Reach reach = matched_ ? Reach::Matched : advance_to(limit);
    if (reach == Reach::Matched) serial_.take(*awaited_);
    // Cleared on every path, so that bytes in later steps no longer ask for a halt and matched_,
    // which may still be true, is not taken for a new match.
    awaited_.reset();
    if (reach == Reach::Matched) return std::nullopt;
    if (reach == Reach::Fault || reach == Reach::Stopped || reach == Reach::Warned) return why(reach);

    // Decides which timeout to blame. With a scenario timeout of 10 s, a 2 s wait begun at 9 s has
    // its limit at 11 s and blames the scenario; begun at 3 s, it reports its own 2 s. Without a
    // step timeout the limit equals the scenario's, so the step's empty value is never read.
    const bool scenario_ran_out = limit >= scenario_.timeout_ns;
    const std::string failure = scenario_ran_out
                                    ? "timed out: the scenario's timeout of " + format_duration(scenario_.timeout_ns) + " ran out"
                                    : "timed out after " + format_duration(*step.timeout_ns);
    const std::string received = serial_.since_cursor(kShownBytes);
    return failure + "; received: " + (received.empty() ? "nothing" : quote_text(received));
}

// The window is run on past the first byte, so the message can count all that was sent in it.
std::optional<std::string> ScenarioRun::expect_quiet(const Step& step) {
    const std::uint64_t start = board_.ns();
    const std::size_t bytes_before = uart0_bytes_;
    first_byte_ns_.reset();
    const Reach reach = advance_to(ns_after(start, step.ns), RunEnd::Firm);
    // Looked at before the reach, so bytes that were sent are reported even when the run was also
    // cut short.
    if (uart0_bytes_ != bytes_before) {
        const std::size_t sent = uart0_bytes_ - bytes_before;
        // The window's bytes are the last `sent` ones received, so they are cut from the end of
        // the raw text.
        const std::string_view bytes = std::string_view(serial_.raw()).substr(serial_.raw().size() - sent);
        const std::string shown = quote_text(as_text(bytes.substr(0, kQuietShownBytes)));
        // The time is measured from the window's start: begun at 2 s with a byte at 2.05 s, it
        // says 50 ms. The min gives 0 for a byte stamped before the start, where the unsigned
        // subtraction would wrap.
        return std::to_string(sent) + (sent == 1 ? " byte" : " bytes") + " sent, the first " +
               format_duration(*first_byte_ns_ - std::min(*first_byte_ns_, start)) + " in: " + shown +
               (sent > kQuietShownBytes ? " (the first " + std::to_string(kQuietShownBytes) + ")" : "");
    }
    return reach == Reach::Reached ? std::nullopt : std::optional(why(reach));
}

std::optional<std::string> ScenarioRun::expect_exit(const Step& step) {
    if (!scenario_.semihosting) return std::string("the firmware exits only through semihosting: give the scenario semihosting: true");
    // An exit during an earlier step counts, and then nothing more is run.
    const Reach reach = exited_ ? Reach::Exited : advance_to(scenario_.timeout_ns);
    // The target is the timeout itself, which advance_to() calls Reached rather than Deadline;
    // here that still means the firmware did not exit in time.
    if (reach != Reach::Exited) return reach == Reach::Reached ? why(Reach::Deadline) : why(reach);
    // An exit without a status counts as 1, here and in why().
    const int status = board_.exit_status().value_or(1);
    if (status == step.exit_status) return std::nullopt;
    return "the firmware exited with status " + std::to_string(status);
}

}  // namespace

ScenarioResult run_scenario(const Scenario& scenario, const std::shared_ptr<const FlashImage>& image,
                            const std::optional<std::string>& trace_path, const std::atomic<bool>* stop,
                            const LineTable* coverage_lines, bool werror,
                            const std::optional<FailureFiles>& failure_files) {
    // Everything the run changes lives in this object, made anew for each call; the constructor
    // may throw before any step has run.
    ScenarioRun run(scenario, image, trace_path, stop, coverage_lines, werror, failure_files);
    return run.run();
}

}  // namespace vboard::cli
