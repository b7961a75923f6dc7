// What a snapshot of the firmware's board costs (a benchmark, not a test):
// its size, and the host time to save one and to load one, each the median of
// a run of tries, against their goals. Saved in the steady state, after the
// banner; loaded into a second board with the image loaded.
//
// Usage: snapshot_cost FIRMWARE_ELF
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "board.h"

namespace {

constexpr std::uint64_t kMs = 1'000'000;  // ns
constexpr int kTries = 51;
// Goals: small enough to keep dozens in memory for a history, quick enough to
// take one every few milliseconds of host time without being felt.
constexpr double kSizeGoalKib = 128;
constexpr double kSaveGoalUs = 500;
constexpr double kLoadGoalUs = 2000;

template <class F>
double median_us(F&& f) {
    std::vector<double> us;
    for (int i = 0; i < kTries; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
}

const char* verdict(bool met) { return met ? "met" : "NOT MET"; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: snapshot_cost FIRMWARE_ELF\n");
        return 2;
    }
    vboard::Board board, loaded;
    board.load(argv[1]);
    loaded.load(argv[1]);
    board.run_for_ns(300 * kMs);  // past the banner

    std::size_t size = 0;
    const double save = median_us([&] {
        vboard::StateWriter out;
        board.save(out);
        size = out.bytes().size();
    });
    vboard::StateWriter out;
    board.save(out);
    const double load = median_us([&] {
        vboard::StateReader in(out.bytes(), "snapshot");
        loaded.load(in);
    });
    const double kib = static_cast<double>(size) / 1024;
    std::printf("a snapshot of the firmware's board, steady state: %s\n", argv[1]);
    std::printf("  size   %8.1f KiB   (goal at most %.0f KiB: %s)\n", kib, kSizeGoalKib, verdict(kib <= kSizeGoalKib));
    std::printf("  save   %8.1f us    (median of %d; goal at most %.0f us: %s)\n", save, kTries, kSaveGoalUs,
                verdict(save <= kSaveGoalUs));
    std::printf("  load   %8.1f us    (median of %d; goal at most %.0f us: %s)\n", load, kTries, kLoadGoalUs,
                verdict(load <= kLoadGoalUs));
    return 0;
}
