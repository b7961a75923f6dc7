// What GDB's reverse history costs (a benchmark, not a test): the firmware's
// steady state run as a session runs it under GDB (in 10 ms slices), plain
// and with the history kept, in pairs of windows, the median of their
// ratios against its goal; then the host time of a reverse-continue that
// goes back over one virtual second of history to its start (a breakpoint
// the firmware does not reach there), and what the history holds.
//
// Usage: reverse_cost FIRMWARE_ELF
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "board.h"
#include "vboard/gdb/reverse_history.h"

namespace {

using vboard::cli::ReverseHistory;

constexpr std::uint64_t kMs = 1'000'000;  // ns
constexpr std::uint64_t kSliceNs = 10 * kMs;
constexpr std::uint64_t kWindowNs = 500 * kMs;
constexpr int kPairs = 5;
constexpr double kGoal = 0.5;  // of plain speed, at least

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One window in slices, in virtual seconds per wall second.
double window(vboard::Board& b) {
    const auto t0 = std::chrono::steady_clock::now();
    for (std::uint64_t done = 0; done < kWindowNs; done += kSliceNs) b.run_for_ns(kSliceNs);
    return static_cast<double>(kWindowNs) / 1e9 / seconds_since(t0);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: reverse_cost FIRMWARE_ELF\n");
        return 2;
    }
    vboard::Board plain, kept;
    plain.load(argv[1]);
    kept.load(argv[1]);
    plain.run_for_ns(300 * kMs);  // past the banner
    kept.run_for_ns(300 * kMs);
    ReverseHistory history(kept);

    std::printf("GDB's reverse history, firmware steady state: %s\n", argv[1]);
    std::vector<double> ratios, plain_speeds, kept_speeds;
    for (int i = 0; i < kPairs; ++i) {
        const double p = window(plain), k = window(kept);
        plain_speeds.push_back(p);
        kept_speeds.push_back(k);
        ratios.push_back(k / p);
    }
    const double ratio = median(ratios);
    std::printf("  plain                  %7.1fx real time\n", median(plain_speeds));
    std::printf("  history kept           %7.1fx real time (%.2f of plain, goal at least %.1f: %s)\n",
                median(kept_speeds), ratio, kGoal, ratio >= kGoal ? "met" : "NOT MET");
    std::printf("  history                %zu snapshots, %.1f MiB for %.1f s of virtual time (at most %zu MiB)\n",
                history.snapshots(), static_cast<double>(history.bytes()) / (1 << 20),
                static_cast<double>(kPairs * kWindowNs) / 1e9, ReverseHistory::kMaxBytes >> 20);

    // One second of history, then back over it all.
    vboard::Board b;
    b.load(argv[1]);
    b.run_for_ns(300 * kMs);
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) {
        ReverseHistory second(b);
        for (std::uint64_t done = 0; done < 1000 * kMs; done += kSliceNs) b.run_for_ns(kSliceNs);
        const std::uint32_t unreached = b.symbol("UARTSend").address;
        b.add_breakpoint(unreached);
        const auto t0 = std::chrono::steady_clock::now();
        const ReverseHistory::Arrival a = second.continue_back();
        times.push_back(seconds_since(t0));
        b.remove_breakpoint(unreached);
        if (!a.at_start) {
            std::printf("  note: the reverse-continue stopped before the history's start\n");
            return 1;
        }
    }
    std::printf("  reverse-continue over 1 s of history: %.1f ms (median of 3)\n", median(times) * 1e3);
    return 0;
}
