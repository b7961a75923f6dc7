// Host time the board itself spends while the engine runs, for the speed
// benchmark: inside the peripheral access callbacks (the bus, the models and
// the scheduling after an access, not the engine's own round trip to reach
// them) and inside the block hook. Off by default; while off it costs one
// test of a flag per callback.
//
// The time stamp counter is read at entry and exit; the cost of a pair of
// reads on its own is measured when profiling starts and taken off each
// interval, and ticks are turned into nanoseconds against the steady clock
// over the profiled stretch.
#pragma once

#include <chrono>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace vboard {

class HostProfile {
public:
    struct Figures {
        std::uint64_t accesses = 0, blocks = 0;
        double access_ns = 0, block_ns = 0;  // in total
    };

    static std::uint64_t ticks() {
#if defined(__x86_64__) || defined(__i386__)
        return __rdtsc();
#else
        return std::chrono::steady_clock::now().time_since_epoch().count();
#endif
    }

    bool on() const { return on_; }
    void start();
    void add_access(std::uint64_t t0) { ++accesses_, access_ticks_ += ticks() - t0 - pair_; }
    void add_block(std::uint64_t t0) { ++blocks_, block_ticks_ += ticks() - t0 - pair_; }
    // The figures since start().
    Figures figures() const;

private:
    bool on_ = false;
    std::uint64_t pair_ = 0;  // ticks of two reads back to back
    std::uint64_t accesses_ = 0, blocks_ = 0;
    std::uint64_t access_ticks_ = 0, block_ticks_ = 0;
    std::uint64_t start_ticks_ = 0;
    std::chrono::steady_clock::time_point start_time_;
};

inline void HostProfile::start() {
    constexpr int kPairs = 10'000;
    std::uint64_t total = 0;
    for (int i = 0; i < kPairs; ++i) {
        const std::uint64_t t0 = ticks();
        total += ticks() - t0;
    }
    *this = HostProfile{};
    pair_ = total / kPairs;
    on_ = true;
    start_ticks_ = ticks();
    start_time_ = std::chrono::steady_clock::now();
}

inline HostProfile::Figures HostProfile::figures() const {
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() -
                                                               start_time_).count();
    const double ns_per_tick = ns / static_cast<double>(ticks() - start_ticks_);
    return {accesses_, blocks_, static_cast<double>(access_ticks_) * ns_per_tick,
            static_cast<double>(block_ticks_) * ns_per_tick};
}

}  // namespace vboard
