/*
 * Keeps virtual time as a cycle count plus a list of frequency segments, each storing the
 * nanoseconds reached at its start. Conversion in either direction finds the last segment
 * beginning at or before the value and works from there, which requires a first segment at cycle
 * 0.
 */
#include "chip/clock.h"

#include <algorithm>

namespace vboard {

namespace {
constexpr std::uint64_t kNsPerSecond = 1'000'000'000;
}

Clock::Clock(std::uint32_t core_hz) { segments_.push_back({0, 0, core_hz}); }

void Clock::set_core_hz(std::uint32_t hz) {
    if (hz == core_hz()) return;
    // A second change within the same cycle replaces the frequency, so no zero-length segment is
    // left behind.
    if (segments_.back().start == now_) {
        segments_.back().hz = hz;
        return;
    }
    segments_.push_back({now_, ns_at(now_), hz});
}

std::uint64_t Clock::ns_at(Cycles c) const {
    auto it = std::upper_bound(segments_.begin(), segments_.end(), c,
                               [](Cycles v, const Segment& s) { return v < s.start; });
    const Segment& s = *(it - 1);
    const unsigned __int128 elapsed = c - s.start;
    return s.start_ns + static_cast<std::uint64_t>(elapsed * kNsPerSecond / s.hz);
}

Cycles Clock::cycle_at_ns(std::uint64_t ns) const {
    auto it = std::upper_bound(segments_.begin(), segments_.end(), ns,
                               [](std::uint64_t v, const Segment& s) { return v < s.start_ns; });
    const Segment& s = *(it - 1);
    const unsigned __int128 elapsed_ns = ns - s.start_ns;
    // Rounds up so the cycle is never early: at 4 MHz, 250 ns gives 1 cycle and 251 ns gives 2.
    return s.start + static_cast<Cycles>((elapsed_ns * s.hz + kNsPerSecond - 1) / kNsPerSecond);
}

void Clock::load(StateReader& in) {
    in(segments_, now_);
    if (segments_.empty() || segments_.front().start != 0)
        throw StateError("the clock's frequencies do not begin at cycle 0");
}

void Clock::skip_to(Cycles ready) {
    if (!skip_enabled_) return;
    const Cycles to = std::min(ready, horizon_);
    if (to <= now_) return;
    now_ = to;
    skipped_to_ = to;
}

void Clock::skip_to_run_end() {
    if (skip_enabled_ && run_end_ != kNever) advance_to(run_end_);
}

}  // namespace vboard
