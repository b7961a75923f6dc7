// What is attached to a run: each output it writes and each connection it
// serves. The run tells every attachment each board event as it happens,
// gives each a turn between its slices of virtual time (and while the core is
// held), and at the end asks each, in turn, for the exit status. Attachments
// reach the board only through the run: its inputs go into the run's
// InputQueue, and a request to end goes to the run.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "board.h"
#include "vboard/input/input_queue.h"

namespace vboard::cli {

// How a run ended, as the attachments are told it.
struct RunOutcome {
    Stop end = Stop::Limit;     // the last slice's
    int signal = 0;             // the signal that ended it, 0 for none
    bool faulted = false;       // the firmware faulted (the run reports it)
    std::uint64_t run_ns = 0;   // virtual time the run lasted, up to its end
};

// The run, as its attachments see it.
class RunControl {
public:
    virtual Board& board() = 0;
    virtual InputQueue& inputs() = 0;
    // Ends the run as asked (q on the terminal, GDB's kill, an expected text
    // that came): after the slice under way, with the exit status the
    // attachments give.
    virtual void end_run() = 0;
    // Ends the run as `signal` would have (the terminal's Ctrl-C is SIGINT).
    virtual void interrupt(int signal) = 0;
    // The run is ending: asked to, or by a signal.
    virtual bool ending() const = 0;
    // What the other attachments have to say on a status line ("GDB holds
    // the core"), empty for nothing.
    virtual std::string_view status_note() const = 0;
    // A snapshot file's bytes of the run as it is now: the board and the
    // inputs not yet applied (vboard/snapshot/snapshot_file.h); none while
    // an attachment shows the board at a moment of the past.
    virtual std::optional<std::vector<std::uint8_t>> snapshot() const = 0;

protected:
    ~RunControl() = default;
};

class Attachment {
public:
    virtual ~Attachment() = default;

    // Once, before the board runs (a serial port waits for its client here).
    virtual void start() {}
    // Each event of the board, as it happens, within a slice.
    virtual void on_event(const BoardEvent& event) { (void)event; }
    // A turn between slices, and while the core is held: flush, serve,
    // publish, read. Only the attachment the run waits on is given a `wait`
    // above 0, the time it may block for its own input.
    virtual void turn(std::chrono::milliseconds wait) { (void)wait; }
    // Virtual time stands still while any attachment holds the core (GDB
    // has it halted, the page paused the run).
    virtual bool holds_core() const { return false; }
    // While the run keeps pace with the wall clock, an attachment with input
    // of its own to wait on (the terminal's keys) waits up to `wait` for it
    // and takes it: true. The others say false at once.
    virtual bool wait_for_input(std::chrono::milliseconds wait) { (void)wait; return false; }
    // A slice ended before its time was up (a breakpoint, a halt, a fault);
    // true when this attachment takes the stop (and holds the core for it).
    virtual bool take_stop(Stop end) { (void)end; return false; }
    // A faulted firmware's run goes on while this is true (GDB looks at it).
    virtual bool keeps_fault_open() const { return false; }
    // Virtual seconds to the wall clock's second this attachment asks for,
    // 0 for as fast as possible; none when it leaves the pace to the run.
    virtual std::optional<double> pace() const { return std::nullopt; }
    // What a status line says of this attachment, empty for nothing.
    virtual std::string_view status_note() const { return {}; }
    // The board is at a moment of the past (GDB going back through its
    // history), not where the run had got to.
    virtual bool shows_the_past() const { return false; }

    // Where this attachment has got to in the run (what it has seen of the
    // stream, the values last written), kept in a snapshot under its part's
    // name so that a loaded run's attachment goes on from there; an empty
    // name for an attachment that starts afresh. Loading comes before start().
    virtual std::string_view snapshot_part() const { return {}; }
    virtual void save_part(StateWriter& out) const { (void)out; }
    virtual void load_part(StateReader& in) { (void)in; }

    // The run has stopped: what is buffered goes out, and what was taken
    // (the terminal) is given back, before the run says how it ended.
    virtual void stop() {}
    // Then the exit status: `code` is the status so far; an attachment
    // gives it back or another (an expectation not met, a file not written).
    virtual int finish(const RunOutcome& outcome, int code) { (void)outcome; return code; }
};

}  // namespace vboard::cli
