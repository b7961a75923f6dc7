// The one way into the board: inputs from every source wait here, by virtual
// time and in the order they came, until they are due, and are applied to
// the board then. The queue also keeps taps apart: a tap that comes while
// another is still being played (held, or let go for as long as it was
// held) begins when that one is over, so that the firmware sees each press.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>

#include "board.h"
#include "vboard/input/board_input.h"

namespace vboard::cli {

class InputQueue {
public:
    // Inputs due after `end_ns` are never applied: the run is over by then.
    explicit InputQueue(Board& board, std::uint64_t end_ns = UINT64_MAX);

    // Queues `input` (one due earlier than now is due now) and applies what
    // is due at once. "Now", where the board stands as the last run_until()
    // left it, its time up, is the time that run was asked for: the board
    // stops at the first instruction boundary past it, so that a run asked
    // for that time stops at the same boundary, and an events file that has
    // the input at that time replays it there (unless a status skip carried
    // the board past that time: then where it stands). Returns when its last
    // effect is due: for a tap, the release.
    std::uint64_t push(const BoardInput& input);
    // Each input pushed from now on is told to `recorder` as the queue
    // takes it: at the time it is due (now, for one due earlier; a tap's
    // turn, for a tap that waits for another), which is the time an events
    // file replays it at. A tap's release is part of the tap, not told.
    void set_recorder(std::function<void(const BoardInput&)> recorder) { recorder_ = std::move(recorder); }
    // Applies every input that is due.
    void apply_due();
    // When the next waiting input is due; none while nothing waits.
    std::optional<std::uint64_t> next_due() const;
    // Taps that wait their turn and have not begun yet.
    unsigned taps_waiting() const;

    // What waits, for a snapshot: the inputs not yet applied and the taps'
    // spacing.
    void save(StateWriter& out) const;
    void load(StateReader& in);

    // Runs the board to `t_ns` of virtual time, stopping on the way wherever
    // an input is due, to apply it: those runs are firm, and the one to
    // `t_ns` is as `end` says (RunEnd, lpc1768.h).
    Stop run_until(std::uint64_t t_ns, RunEnd end = RunEnd::Pause);

private:
    void apply(const BoardInput& input);
    std::uint64_t now() const;
    // The time an input pushed now is due at.
    std::uint64_t due_now() const;

    Board& board_;
    std::uint64_t end_ns_;
    std::multimap<std::uint64_t, BoardInput> pending_;  // by time, in order of arrival
    std::deque<std::uint64_t> tap_starts_;              // of the taps not begun yet
    std::uint64_t taps_over_ns_ = 0;                    // when the last tap queued is over
    std::function<void(const BoardInput&)> recorder_;
    // The time the board's last run was asked for, and where it stopped.
    std::uint64_t asked_ns_ = 0;
    std::optional<std::uint64_t> stopped_at_ns_;
};

}  // namespace vboard::cli
