// The cost of a timer interrupt (a benchmark, not a test): the real-time
// ratio of a firmware taking TIMER0's match interrupt at 10 kHz beside
// SysTick at 1 kHz, against the same firmware with SysTick alone, both
// sleeping in `wfi` between interrupts (tests/images/timer_count.c). The two
// run back to back in pairs, since the machine's speed state may change
// between runs; the median of the pairs' ratios and the host time each timer
// interrupt adds are printed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "board.h"

namespace {

constexpr std::uint64_t kSecondNs = 1'000'000'000;
constexpr int kPairs = 7;

using Wall = std::chrono::steady_clock;

struct Run {
    double ratio;           // virtual seconds per wall second
    double wall;            // seconds
    std::uint64_t timer_ticks;
};

Run run_one(const std::string& image) {
    vboard::Board b;
    b.load(image);
    const auto t0 = Wall::now();
    for (int slice = 0; slice < 100; ++slice)  // in the 10 ms slices of a run of vboard
        if (b.run_for_ns(kSecondNs / 100) != vboard::Stop::Limit) break;
    const double wall = std::chrono::duration<double>(Wall::now() - t0).count();
    return {b.ns() / 1e9 / wall, wall, b.read_u32("timer_ticks")};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: timer_cost IDLE_ELF TIMER_10KHZ_ELF\n");
        return 2;
    }
    try {
        std::vector<double> idle, timer, pair_ratio, added_ns;
        std::uint64_t ticks = 0;
        for (int i = 0; i < kPairs; ++i) {
            const Run a = run_one(argv[1]);
            const Run b = run_one(argv[2]);
            idle.push_back(a.ratio);
            timer.push_back(b.ratio);
            pair_ratio.push_back(b.ratio / a.ratio);
            ticks = b.timer_ticks;
            added_ns.push_back((b.wall - a.wall) * 1e9 / static_cast<double>(std::max<std::uint64_t>(ticks, 1)));
        }
        std::printf("TIMER0 match interrupt at 10 kHz, one virtual second, %d pairs (SysTick alone, then with TIMER0):\n",
                    kPairs);
        std::printf("  SysTick alone      median %.0fx real time\n", median(idle));
        std::printf("  with TIMER0 10 kHz median %.0fx real time (%llu interrupts); %.2f of SysTick alone "
                    "(median of the pairs)\n",
                    median(timer), static_cast<unsigned long long>(ticks), median(pair_ratio));
        std::printf("  host time a timer interrupt adds: median %.0f ns\n", median(added_ns));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "timer_cost: %s\n", e.what());
        return 1;
    }
    return 0;
}
