// What debugging and profiling cost the board (a benchmark, not a test): the
// firmware's steady state in virtual seconds per wall second, plain, with a
// watchpoint set on a variable it never touches there (StepCnt, without key
// presses), once the watchpoint is removed again, and with the profiler
// attached. The watchpoint's hooks slow every guest load while they exist;
// removed, the run is as fast as before.
//
// Usage: debug_cost FIRMWARE_ELF
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "board.h"
#include "profiler.h"

namespace {

constexpr std::uint64_t kMs = 1'000'000;  // ns
constexpr int kWindows = 5;
constexpr std::uint64_t kWindowNs = 500 * kMs;

// The median of a few windows, in virtual seconds per wall second.
double ratio(vboard::Board& b) {
    std::vector<double> ratios;
    for (int i = 0; i < kWindows; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (b.run_for_ns(kWindowNs) != vboard::Stop::Limit) return 0;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ratios.push_back(static_cast<double>(kWindowNs) / 1e9 / wall);
    }
    std::sort(ratios.begin(), ratios.end());
    return ratios[ratios.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: debug_cost FIRMWARE_ELF\n");
        return 2;
    }
    vboard::Board b;
    b.load(argv[1]);
    b.run_for_ns(300 * kMs);  // past the banner
    const vboard::Watchpoint w{b.symbol("StepCnt").address, 4, vboard::WatchKind::Write};

    std::printf("debugging and profiling costs, firmware steady state: %s\n", argv[1]);
    const double plain = ratio(b);
    std::printf("  no watchpoint          %7.1fx real time\n", plain);
    if (!b.add_watchpoint(w)) {
        std::printf("  note: the watchpoint was refused\n");
        return 1;
    }
    const double watching = ratio(b);
    std::printf("  a watchpoint set       %7.1fx real time (%.2f of plain)\n", watching, watching / plain);
    b.remove_watchpoint(w);
    const double after = ratio(b);
    std::printf("  the watchpoint removed %7.1fx real time (%.2f of plain)\n", after, after / plain);
    vboard::Profiler profiler(b.image().symbols(), b.clock().now());
    b.add_block_observer(&profiler);
    const double profiled = ratio(b);
    b.remove_block_observer(&profiler);
    std::printf("  profiling              %7.1fx real time (%.2f of plain)\n", profiled, profiled / plain);
    return 0;
}
