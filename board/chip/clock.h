// The board's one virtual clock, counted in core cycles since reset.
//
// Every model schedules its events in core cycles, derived from the clock
// registers as the firmware programs them; the CPU moves the clock on by its
// cost model. Nanoseconds are derived from the cycle count and the core
// frequency in force over each stretch of time, so a change of the core clock
// (the PLL being connected) rescales what follows it and nothing before.
//
// Status skip: a model whose status bit is not ready yet may call `skip_to`
// with the cycle at which it will be; the clock then moves on to that cycle,
// but never past the horizon the board sets (the earliest event of any other
// model, or the end of a run when an input is due then). A run's end that
// only pauses does not bound it: the first read after a skip cut short there
// would come a poll's pass later than the moment, so where runs were cut
// would move what the firmware sees. A poll for what only comes from outside
// (a byte on an idle line) calls `skip_to_run_end` instead: it lands on the
// earliest event or the run's end exactly, whatever the run's kind, and
// whatever came before. With skipping off, neither does anything and the
// firmware's own polling loop spends the time instead.
#pragma once

#include <cstdint>
#include <tuple>
#include <vector>

#include "chip/state.h"

namespace vboard {

using Cycles = std::uint64_t;
inline constexpr Cycles kNever = UINT64_MAX;

class Clock {
public:
    explicit Clock(std::uint32_t core_hz = 4'000'000);

    Cycles now() const { return now_; }
    // Moves the clock forward to `t` (never backward).
    void advance_to(Cycles t) { now_ = t > now_ ? t : now_; }
    void advance_by(Cycles n) { advance_to(now_ + n); }

    std::uint32_t core_hz() const { return segments_.back().hz; }
    // The core frequency from now on; time already elapsed keeps its length.
    void set_core_hz(std::uint32_t hz);

    // Virtual time since reset.
    std::uint64_t ns() const { return ns_at(now_); }
    std::uint64_t ns_at(Cycles c) const;
    // The cycle at which `ns` of virtual time since reset will have elapsed,
    // at the frequencies known so far (rounded up).
    Cycles cycle_at_ns(std::uint64_t ns) const;

    // Status skip, see above.
    void set_skip_enabled(bool on) { skip_enabled_ = on; }
    bool skip_enabled() const { return skip_enabled_; }
    void set_horizon(Cycles horizon, Cycles run_end) {
        horizon_ = horizon;
        run_end_ = run_end;
    }
    void skip_to(Cycles ready);
    void skip_to_run_end();
    // Where the last status skip took the clock (0: none yet).
    Cycles skipped_to() const { return skipped_to_; }

    // The core frequency over time: each stretch from its first cycle on.
    struct Segment {
        Cycles start;
        std::uint64_t start_ns;
        std::uint32_t hz;
        template <class Self>
        static auto state(Self& s) { return std::tie(s.start, s.start_ns, s.hz); }
    };
    const std::vector<Segment>& segments() const { return segments_; }

    // The time and the frequencies so far, for a snapshot; the horizon and
    // the skip setting belong to the run, not to the time.
    void save(StateWriter& out) const { out(segments_, now_); }
    void load(StateReader& in);

private:
    std::vector<Segment> segments_;
    Cycles now_ = 0;
    Cycles horizon_ = kNever;
    Cycles run_end_ = kNever;
    Cycles skipped_to_ = 0;
    bool skip_enabled_ = true;
};

}  // namespace vboard
