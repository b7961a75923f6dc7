/*
 * Keeps inputs ordered by virtual time and applies them to the board as its clock reaches them, up
 * to end_ns_. run_until alternates between apply_due and a board run that goes no further than the
 * next waiting input, while push applies at once what is already due. Applying a tap puts its
 * release back into the queue as a KeyUp.
 */
#include "vboard/input/input_queue.h"

#include <algorithm>
#include <vector>

#include "vboard/command_line/value_text.h"

namespace vboard::cli {

InputQueue::InputQueue(Board& board, std::uint64_t end_ns) : board_(board), end_ns_(end_ns) {}

std::uint64_t InputQueue::now() const { return std::min(board_.ns(), end_ns_); }

// If a run asked for 1000 ns stopped at 1003, an input pushed there is due at 1000. Once the board
// has moved on, or while stopped_at_ns_ is empty, the board's own time counts.
std::uint64_t InputQueue::due_now() const {
    return stopped_at_ns_ == board_.ns() ? asked_ns_ : board_.ns();
}

std::uint64_t InputQueue::push(const BoardInput& input) {
    BoardInput timed = input;
    timed.t_ns = std::max(input.t_ns, due_now());
    std::uint64_t last = timed.t_ns;
    if (input.kind == BoardInput::Kind::Tap) {
        // With a 50 ms hold, a tap at 0 is released at 50 ms and over at 100 ms, so a second one
        // pushed for 60 ms begins at 100 ms and is released at 150 ms.
        timed.t_ns = std::max(timed.t_ns, taps_over_ns_);
        last = ns_after(timed.t_ns, input.hold_ns);
        taps_over_ns_ = ns_after(last, input.hold_ns);
        tap_starts_.push_back(timed.t_ns);
    }
    if (recorder_) recorder_(timed);
    pending_.emplace(timed.t_ns, std::move(timed));
    apply_due();
    return last;
}

void InputQueue::apply_due() {
    // The input leaves the map before it is applied, and the first entry is looked up afresh each
    // round, because a tap adds its release to the map.
    while (!pending_.empty() && pending_.begin()->first <= now()) {
        const auto node = pending_.extract(pending_.begin());
        apply(node.mapped());
    }
    while (!tap_starts_.empty() && tap_starts_.front() <= now()) tap_starts_.pop_front();
}

std::optional<std::uint64_t> InputQueue::next_due() const {
    if (pending_.empty()) return std::nullopt;
    return pending_.begin()->first;
}

unsigned InputQueue::taps_waiting() const { return static_cast<unsigned>(tap_starts_.size()); }

void InputQueue::apply(const BoardInput& input) {
    switch (input.kind) {
    case BoardInput::Kind::KeyDown:
    case BoardInput::Kind::KeyUp:
        board_.set_key(input.kind == BoardInput::Kind::KeyDown);
        break;
    case BoardInput::Kind::Tap: {
        board_.set_key(true);
        // Held for its time from the press itself: the board reaches an
        // input's time at the end of an instruction, a little after it.
        const std::uint64_t up = ns_after(std::max(input.t_ns, board_.ns()), input.hold_ns);
        pending_.emplace(up, BoardInput{.kind = BoardInput::Kind::KeyUp, .t_ns = up});
        break;
    }
    case BoardInput::Kind::Analog:
        board_.set_adc_volts(input.volts);
        break;
    case BoardInput::Kind::SerialBytes:
        board_.serial_receive(input.port, {reinterpret_cast<const std::uint8_t*>(input.bytes.data()),
                                           input.bytes.size()});
        break;
    case BoardInput::Kind::Reset:
        board_.reset();
        break;
    }
}

void InputQueue::save(StateWriter& out) const {
    std::vector<BoardInput> waiting;
    // The map's keys are not saved, since each equals its input's t_ns; load rebuilds them, and
    // inputs of one time keep their order.
    for (const auto& [t, input] : pending_) waiting.push_back(input);
    out(waiting, tap_starts_, taps_over_ns_);
}

void InputQueue::load(StateReader& in) {
    std::vector<BoardInput> waiting;
    in(waiting, tap_starts_, taps_over_ns_);
    pending_.clear();
    for (BoardInput& input : waiting) {
        // Reset is the last Kind, so a larger value is none of them; a kind added after it must
        // move this bound.
        if (input.kind > BoardInput::Kind::Reset) throw StateError("an input of no kind this vboard knows");
        pending_.emplace(input.t_ns, std::move(input));
    }
}

Stop InputQueue::run_until(std::uint64_t t_ns, RunEnd kind) {
    while (true) {
        apply_due();
        if (board_.ns() >= t_ns) return Stop::Limit;
        const std::optional<std::uint64_t> due = next_due();
        const std::uint64_t next = std::min(t_ns, due.value_or(t_ns));
        // With t_ns 100 and an input due at 40, the board runs firmly to 40, the input is applied,
        // and the next round goes on to 100. One due at exactly 100 is applied before Limit is
        // returned.
        const Stop end = board_.run_until_ns(next, due && *due <= t_ns ? RunEnd::Firm : kind);
        asked_ns_ = next;
        // A pause a status skip carried past its time stopped where a firm
        // run to that time would not: an input taken there is due where the
        // board stands.
        stopped_at_ns_ = end == Stop::Limit && !board_.chip().skipped_past_limit() ? std::optional(board_.ns())
                                                                                    : std::nullopt;
        if (end != Stop::Limit) return end;
    }
}

}  // namespace vboard::cli
