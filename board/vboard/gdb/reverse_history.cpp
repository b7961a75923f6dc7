/*
 * Records the board's runs and steps as they happen and reaches an earlier moment by repeating
 * them from a snapshot. The journal calls go through begin_op() and end_op(), which fill the
 * segments in order. The four moves choose a progress value, and replay(), often through go_to(),
 * brings the board to it. leave_end() has to save the live state before the first replay
 * overwrites it; return_to_end() loads it again, and the next recorded op then opens a new
 * segment.
 */
#include "vboard/gdb/reverse_history.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "vboard/command_line/value_text.h"

namespace vboard::cli {

namespace {

std::vector<std::uint8_t> save_board(const Board& board) {
    StateWriter out;
    board.save(out);
    return out.take();
}

// The replay's own journal silence and quiet, undone however it ends.
class Quiet {
public:
    Quiet(Board& board, std::vector<DebugHit>* hits) : board_(board) {
        board_.set_quiet(true);
        board_.cpu().set_hit_log(hits);
    }
    ~Quiet() {
        // replay() sets this limit; left in place, it would stop the live run too.
        board_.cpu().set_progress_limit(std::nullopt);
        board_.cpu().set_hit_log(nullptr);
        board_.set_quiet(false);
    }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

private:
    Board& board_;
};

void load_board(Board& board, const std::vector<std::uint8_t>& snapshot) {
    StateReader in(snapshot, "the history");
    board.load(in);
}


}  // namespace

ReverseHistory::ReverseHistory(Board& board, std::size_t max_bytes) : board_(board), max_bytes_(max_bytes) {
    board_.set_journal(this);
}

ReverseHistory::~ReverseHistory() {
    // The board must be live again before the history, which holds the only copy of that state,
    // goes.
    return_to_end();
    board_.set_journal(nullptr);
}

void ReverseHistory::run_begins(Cycles limit, RunEnd end) { begin_op(false, limit, end); }
void ReverseHistory::run_ended(Stop end) { end_op(end); }
// The limit and kind are fillers: replay() does not read them for a step.
void ReverseHistory::step_begins() { begin_op(true, 0, RunEnd::Firm); }
void ReverseHistory::step_ended(Stop end) { end_op(end); }

void ReverseHistory::before_outside_change() {
    if (in_past()) {
        return_to_end();
        std::fprintf(stderr, "vboard: an input came while GDB looked at the past: the board is back at %s, the end of its history\n",
                     format_seconds(board_.ns()).c_str());
    }
    // The ops kept so far cannot reproduce the change, so the next op starts from a snapshot that
    // contains it.
    open_ = false;
}

void ReverseHistory::begin_op(bool step, Cycles limit, RunEnd kind) {
    return_to_end();
    // open_ is tested first, as segments_ may still be empty. With a snapshot at 0 ms, an op
    // beginning at 60 ms joins that segment and one at 100 ms opens another.
    if (!open_ || board_.ns() - segments_.back().start_ns >= kSnapshotEveryNs) {
        Segment s{.snapshot = save_board(board_), .start = progress(), .end = progress(), .start_ns = board_.ns(), .ops = {}};
        bytes_ += s.snapshot.size();
        segments_.push_back(std::move(s));
        open_ = true;
        trim();
    }
    segments_.back().ops.push_back({.step = step, .limit = limit, .kind = kind});
    bytes_ += sizeof(Op);
}

void ReverseHistory::end_op(Stop end) {
    // Completes the op that begin_op() pushed, so the two must come in pairs.
    Segment& s = segments_.back();
    s.ops.back().end = end;
    s.ops.back().progress_after = progress();
    s.end = progress();
}

void ReverseHistory::trim() {
    // The newest segment stays even if it alone exceeds the limit, since the op about to be
    // recorded goes into it.
    while (bytes_ > max_bytes_ && segments_.size() > 1) {
        bytes_ -= segments_.front().snapshot.size() + segments_.front().ops.size() * sizeof(Op);
        segments_.pop_front();
    }
}

std::uint64_t ReverseHistory::end_progress() const { return in_past() ? end_progress_ : progress(); }

void ReverseHistory::leave_end() {
    // A second save would put a past state in place of the live one.
    if (in_past()) return;
    end_ = save_board(board_);
    end_progress_ = progress();
    end_breakpoint_ = board_.cpu().breakpoint_to_pass();
}

void ReverseHistory::return_to_end() {
    if (!end_) return;
    {
        const Quiet quiet(board_, nullptr);
        load_board(board_, *end_);
    }
    // Kept beside the snapshot and put back after the load, so the live run can pass the
    // breakpoint it stopped on.
    board_.cpu().set_breakpoint_to_pass(end_breakpoint_);
    end_.reset();
    open_ = false;  // the next op begins from a snapshot of this very state
}

std::size_t ReverseHistory::segment_of(std::uint64_t at) const {
    for (std::size_t k = 0; k < segments_.size(); ++k)
        if (segments_[k].end >= at) return k;
    // On a shared boundary the earlier segment wins: with 0 to 100 and 100 to 250, progress 100 is
    // in the first and 101 in the second. segments_ must not be empty, or the index wraps.
    return segments_.size() - 1;
}

void ReverseHistory::replay(std::size_t k, std::uint64_t until, std::vector<DebugHit>* hits) {
    std::vector<DebugHit> ignored;
    const Quiet quiet(board_, hits ? hits : &ignored);
    const Segment& s = segments_[k];
    load_board(board_, s.snapshot);
    Cpu& cpu = board_.cpu();
    // A breakpoint where an op begins or ends is not met by a run: a step
    // passes over breakpoints, and a run stops at `until` before it.
    const auto breakpoint_here = [&] {
        // The end of one op and the start of the next are the same moment; comparing progress
        // records its breakpoint once.
        if (hits && cpu.has_breakpoint(cpu.reg(CoreReg::PC)) &&
            (hits->empty() || hits->back().progress != progress()))
            hits->push_back({progress(), std::nullopt});
    };
    for (const Op& op : s.ops) {
        breakpoint_here();
        if (progress() >= until) break;
        if (op.step) {
            // A step runs an IT block whole: the state before it is the
            // nearest to `until` that there is.
            if (op.progress_after > until) break;
            // With `until` at 105, a step that went from 103 to 107 is not made, and the board
            // stays at 103.
            board_.step();
            continue;
        }
        // A run that ended before its limit (a breakpoint, a halt) ends at
        // the same instruction again, though no breakpoint stops it now.
        const bool early = op.end != Stop::Limit;
        // A run halted at 400 is held to 400 even when `until` is 900; one that used up its limit
        // ends by op.limit again.
        cpu.set_progress_limit(early ? std::min(until, op.progress_after) : until);
        board_.run_until(op.limit, op.kind);
    }
    breakpoint_here();
}

void ReverseHistory::go_to(std::uint64_t at) { replay(segment_of(at), at, nullptr); }

ReverseHistory::Arrival ReverseHistory::step_back() {
    if (segments_.empty()) return {.at_start = true};
    const std::uint64_t here = progress();
    leave_end();
    // Inside an IT block there is no state to stop at: the one before it.
    for (std::uint64_t back = here; back-- > start();) {
        go_to(back);
        // From 204, a try for 203 that comes out at 204 has not moved back, so 202 is next.
        if (progress() < here) return {};
    }
    go_to(start());
    return {.at_start = true};
}

ReverseHistory::Arrival ReverseHistory::continue_back() {
    if (segments_.empty()) return {.at_start = true};
    const std::uint64_t here = progress();
    leave_end();
    std::vector<DebugHit> hits;
    for (std::size_t k = segment_of(here) + 1; k-- > 0;) {
        if (segments_[k].start >= here && k > 0) continue;
        hits.clear();
        replay(k, here, &hits);
        const auto last = std::find_if(hits.rbegin(), hits.rend(), [&](const DebugHit& h) {
            // Strictly before here, or the move would stop where it stands: from 450, hits at 120,
            // 300 and 450 give 300.
            return h.progress < here && h.progress >= segments_[k].start;
        });
        if (last != hits.rend()) {
            const DebugHit hit = *last;
            go_to(hit.progress);
            return {.watch = hit.watch};
        }
    }
    go_to(start());
    return {.at_start = true};
}

ReverseHistory::Arrival ReverseHistory::step_forward() {
    if (!in_past()) return {.at_end = true};
    const std::uint64_t here = progress();
    if (here >= end_progress_) {
        // The progress is the end's already, but the live state itself is loaded before the caller
        // steps on from it.
        return_to_end();
        return {.at_end = true};
    }
    // Past an IT block, which has no state inside it to stop at.
    for (std::uint64_t next = here + 1; next < end_progress_; ++next) {
        go_to(next);
        if (progress() > here) return {};
    }
    return_to_end();
    // at_end stays false because this move was the step; otherwise the caller would make another
    // one live.
    return {};
}

ReverseHistory::Arrival ReverseHistory::continue_forward() {
    if (!in_past()) return {.at_end = true};
    const std::uint64_t here = progress();
    std::vector<DebugHit> hits;
    for (std::size_t k = segment_of(here); k < segments_.size(); ++k) {
        hits.clear();
        replay(k, end_progress_, &hits);
        const auto first = std::find_if(hits.begin(), hits.end(), [&](const DebugHit& h) { return h.progress > here; });
        if (first == hits.end()) continue;
        const DebugHit hit = *first;
        // A hit at the very end is met in the saved live state, not a replayed copy, so the board
        // leaves the past there.
        if (hit.progress >= end_progress_) return_to_end();
        else go_to(hit.progress);
        return {.watch = hit.watch};
    }
    return_to_end();
    return {.at_end = true};
}

}  // namespace vboard::cli
