// GDB's reverse execution: the run's history while GDB is attached, in
// memory, as snapshots (Board::save) taken every so often, each followed by
// the runs and steps made from it, as the board's journal tells them
// (board.h). Any moment of it is found again by loading the snapshot before
// it and making the same runs and steps again, quiet, up to the exact
// progress (Cpu::progress): the same instructions, the same clock, the same
// models' state, and no output written twice. A moment of the history is the
// earliest state at its progress: the instruction (or exception entry) that
// reached it done, the next not begun.
//
// A change from outside (an input, a reset, GDB's write) begins a new
// snapshot after it, so that going over it again needs nothing but the
// snapshot. The runs' limits are kept, as a run's end can move the clock
// (a status poll skips ahead at most to it). The history keeps within
// kMaxBytes by dropping its oldest snapshots; its start is the oldest kept.
//
// While GDB looks at the past, the end of the history (the live run) waits in
// a snapshot of its own, taken as the board first went back; going forward
// again follows the history to it, then the run goes on live. An input that
// comes meanwhile (the terminal's key, the page's) brings the board back to
// the end first, as it belongs there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "board.h"

namespace vboard::cli {

class ReverseHistory final : public RunJournal {
public:
    // What the history holds at most: 64 MiB, about 950 snapshots of the
    // shipped firmware, so about 95 s of virtual time at one snapshot in
    // each kSnapshotEveryNs.
    static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;
    static constexpr std::uint64_t kSnapshotEveryNs = 100'000'000;

    // Becomes `board`'s journal; its history begins with the next run or
    // step, and keeps within `max_bytes`.
    explicit ReverseHistory(Board& board, std::size_t max_bytes = kMaxBytes);
    ~ReverseHistory();
    ReverseHistory(const ReverseHistory&) = delete;
    ReverseHistory& operator=(const ReverseHistory&) = delete;

    // Where a move through the history ended.
    struct Arrival {
        bool at_start = false;              // it met the history's start
        bool at_end = false;                // it met the end: the live run goes on from here
        std::optional<WatchHit> watch{};    // it stopped at a watchpoint's write
    };

    // One instruction (or exception entry) back.
    Arrival step_back();
    // Back to the latest breakpoint or watched access before here.
    Arrival continue_back();
    // Forward through the past: one instruction, or to the next breakpoint or
    // watched access. At the end, the caller steps or runs on live.
    Arrival step_forward();
    Arrival continue_forward();
    // Leaves the past for the end of the history, if it is there.
    void return_to_end();

    bool in_past() const { return end_.has_value(); }
    std::size_t bytes() const { return bytes_; }
    std::size_t snapshots() const { return segments_.size(); }

    // RunJournal
    void run_begins(Cycles limit, RunEnd end) override;
    void run_ended(Stop end) override;
    void step_begins() override;
    void step_ended(Stop end) override;
    void before_outside_change() override;

private:
    struct Op {
        bool step = false;
        Cycles limit = 0;      // a run's
        RunEnd kind = RunEnd::Firm;
        Stop end = Stop::Limit;
        std::uint64_t progress_after = 0;
    };
    struct Segment {
        std::vector<std::uint8_t> snapshot;
        std::uint64_t start = 0;  // progress at the snapshot
        std::uint64_t end = 0;    // after its last op
        std::uint64_t start_ns = 0;
        std::vector<Op> ops;
    };

    void begin_op(bool step, Cycles limit, RunEnd kind);
    void end_op(Stop end);
    void trim();
    std::uint64_t progress() const { return board_.cpu().progress(); }
    std::uint64_t start() const { return segments_.front().start; }
    // The end's progress: the live board's while it is live.
    std::uint64_t end_progress() const;
    // Keeps the live state, once, before the board leaves it.
    void leave_end();
    // The first segment that reaches `progress`.
    std::size_t segment_of(std::uint64_t progress) const;
    // Loads segment `k` and makes its ops again, quiet, until `until`; with
    // `hits`, the breakpoints and watched accesses met are written there.
    void replay(std::size_t k, std::uint64_t until, std::vector<DebugHit>* hits);
    // The earliest state at `progress`.
    void go_to(std::uint64_t progress);

    Board& board_;
    std::size_t max_bytes_;
    std::deque<Segment> segments_;
    bool open_ = false;  // the last segment takes the next op
    std::size_t bytes_ = 0;
    std::optional<std::vector<std::uint8_t>> end_;  // the live state, while in the past
    std::uint64_t end_progress_ = 0;
    std::optional<std::uint32_t> end_breakpoint_;  // the one the end stopped on
};

}  // namespace vboard::cli
