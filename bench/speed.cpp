// Speed of the virtual board, as figures and ratios (a benchmark, not a test):
// (a) virtual seconds per wall second on the firmware's steady state, run as
//     fast as the host allows (median and spread of several windows), with
//     the guest instructions and exceptions of that stretch, and the board's
//     own host time per peripheral access and per block (profiled apart, as
//     the profile's clock reads cost time of their own);
// (b) guest instructions per second on two compute kernels, here and on
//     qemu-system-arm's lm3s6965evb running the same code;
// (c) the cost of the board's instruction checks (alignment and division by
//     zero) where they are on;
// (d) the host time of one exception entry and return.
// The real-time ratio and the exception cost are printed against the figures
// of the board before its exception model took in the NVIC, the priorities,
// the process stack and sleep (main at e887f75, on this kind of machine).
//
// Usage: speed FIRMWARE_ELF KERNEL_BOARD_ELF KERNEL_LM3S_ELF
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "board.h"
#include "qemu.h"

namespace {

constexpr std::uint64_t kMs = 1'000'000;  // ns
constexpr double kRealTimeGoal = 85.0;
constexpr double kAccessNsGoal = 15.0;
constexpr double kBlockNsGoal = 5.0;
constexpr int kWindows = 10;
constexpr std::uint64_t kWindowNs = 1000 * kMs;
constexpr double kTargetSeconds = 1.5;  // wall time of each measured kernel run
constexpr std::uint32_t kSmallTurns = 1000;
// Before the whole exception model: the median real-time ratio and the host
// ns per exception entry and return, the medians of five runs of this
// benchmark, taken in turn with the present board's, in the machine's faster
// state (in the slower: about 67x and 800 to 1000 ns). Compare a run in the
// same state, or callgrind's counts (docs/performance.md).
constexpr double kRealTimeBefore = 112.0;
constexpr double kExceptionNsBefore = 576.0;

using Wall = std::chrono::steady_clock;

double seconds_since(Wall::time_point t0) {
    return std::chrono::duration<double>(Wall::now() - t0).count();
}

std::uint32_t clamp_turns(double turns) {
    return static_cast<std::uint32_t>(std::clamp(turns, 1e4, 4.0e9));
}

void steady_state(const std::string& firmware) {
    vboard::Board b;
    b.load(firmware);
    // Past the banner (350 bytes at about 19200 baud: some 180 ms).
    while (b.serial_text(0).size() < 350 && b.ns() < 2000 * kMs)
        if (b.run_for_ns(10 * kMs) != vboard::Stop::Limit) break;
    b.run_for_ns(20 * kMs);
    std::printf("firmware steady state, fast mode: %s\n", firmware.c_str());
    if (b.serial_text(0).size() < 350)
        std::printf("  note: only %zu banner bytes by %.0f ms\n", b.serial_text(0).size(),
                    b.ns() / 1e6);

    const std::uint64_t ns0 = b.ns();
    const std::uint64_t insns0 = b.cpu().instructions();
    const std::uint64_t exc0 = b.cpu().exceptions_taken();
    const vboard::Cycles cycles0 = b.clock().now();
    std::vector<double> ratios;
    double wall = 0;
    vboard::Stop end = vboard::Stop::Limit;
    for (int i = 0; i < kWindows && end == vboard::Stop::Limit; ++i) {
        const std::uint64_t start_ns = b.ns();
        const auto t0 = Wall::now();
        end = b.run_for_ns(kWindowNs);
        const double w = seconds_since(t0);
        wall += w;
        ratios.push_back((b.ns() - start_ns) / 1e9 / w);
    }
    std::sort(ratios.begin(), ratios.end());
    const double median = (ratios[(ratios.size() - 1) / 2] + ratios[ratios.size() / 2]) / 2;

    const double virt = (b.ns() - ns0) / 1e9;
    const double insns = static_cast<double>(b.cpu().instructions() - insns0);
    const double exc = static_cast<double>(b.cpu().exceptions_taken() - exc0);
    std::printf("  %zu windows of %.1f s virtual: median %.0fx real time (%.0fx to %.0fx); "
                "goal >= %.0fx: %.2f of the goal; %.2f of the %.0fx before\n",
                ratios.size(), kWindowNs / 1e9, median, ratios.front(), ratios.back(),
                kRealTimeGoal, median / kRealTimeGoal, median / kRealTimeBefore, kRealTimeBefore);
    std::printf("  guest instructions %.0f: %.1f M/s of wall time (%.1f%% of the %.0f M core cycles)\n",
                insns, insns / wall / 1e6,
                100.0 * insns / static_cast<double>(b.clock().now() - cycles0),
                (b.clock().now() - cycles0) / 1e6);
    std::printf("  exceptions taken %.0f: %.0f per virtual second, %.0f per wall second\n", exc,
                exc / virt, exc / wall);

    b.cpu().host_profile().start();
    b.run_for_ns(kWindowNs);
    const vboard::HostProfile::Figures p = b.cpu().host_profile().figures();
    const double per_access = p.accesses ? p.access_ns / p.accesses : 0;
    const double per_block = p.blocks ? p.block_ns / p.blocks : 0;
    std::printf("  board's own host time, profiled over %.1f s virtual: %.1f ns per peripheral access "
                "(%llu, goal <= %.0f ns), %.1f ns per block (%llu, goal <= %.0f ns)\n",
                kWindowNs / 1e9, per_access, static_cast<unsigned long long>(p.accesses),
                kAccessNsGoal, per_block, static_cast<unsigned long long>(p.blocks), kBlockNsGoal);
    if (end != vboard::Stop::Limit)
        std::printf("  note: the run ended early%s\n",
                    b.fault() ? (": " + b.fault()->kind + " at " + b.describe(b.fault()->pc)).c_str()
                              : "");
}

struct BoardRun {
    bool ok = false;
    std::uint64_t instructions = 0;
    std::uint32_t value = 0;
    double seconds = 0;
    std::string error;
};

BoardRun board_run(vboard::Board& b, const char* kernel, std::uint32_t turns) {
    BoardRun r;
    const std::uint64_t i0 = b.cpu().instructions();
    const auto t0 = Wall::now();
    // About ten cycles a turn; the budget only guards against a runaway.
    const vboard::CallResult c = b.call(kernel, {turns}, 40ull * turns + 1'000'000);
    r.seconds = seconds_since(t0);
    r.instructions = b.cpu().instructions() - i0;
    r.ok = c.ok;
    r.value = c.value;
    r.error = c.error;
    return r;
}

// Best (shortest) of `n` qemu runs; the first failure ends it.
bench::QemuRun best_qemu(const std::string& qemu, const std::string& image, unsigned kernel,
                         std::uint32_t turns, int n) {
    bench::QemuRun best;
    for (int i = 0; i < n; ++i) {
        bench::QemuRun r = bench::run_qemu(qemu, image, kernel, turns);
        if (!r.error.empty()) return r;
        if (i == 0 || r.seconds < best.seconds) best = r;
    }
    return best;
}

void compare_kernel(const std::string& board_image, const std::string& lm3s_image,
                    const std::optional<std::string>& qemu, unsigned index, const char* kernel) {
    vboard::Board b;
    b.load(board_image);
    // Straight code with no interrupts: the board's count is exact, so two
    // sizes give the instructions per turn and the fixed part.
    const BoardRun a = board_run(b, kernel, kSmallTurns);
    const BoardRun a2 = board_run(b, kernel, 2 * kSmallTurns);
    if (!a.ok || !a2.ok) {
        std::printf("%s: the board could not run it: %s\n", kernel, (a.ok ? a2 : a).error.c_str());
        return;
    }
    const std::uint64_t per_turn = (a2.instructions - a.instructions) / kSmallTurns;
    const std::uint64_t fixed = a.instructions - per_turn * kSmallTurns;

    const BoardRun probe = board_run(b, kernel, 2'000'000);
    const std::uint32_t turns = clamp_turns(2e6 * kTargetSeconds / probe.seconds);
    BoardRun ours = board_run(b, kernel, turns);
    const BoardRun again = board_run(b, kernel, turns);
    if (again.ok && again.seconds < ours.seconds) ours = again;
    if (!ours.ok) {
        std::printf("%s: the board could not run it: %s\n", kernel, ours.error.c_str());
        return;
    }
    const double our_ips = ours.instructions / ours.seconds;
    std::printf("compute kernel %s: %llu instructions a turn, %llu fixed (counted on the board)\n",
                kernel, static_cast<unsigned long long>(per_turn),
                static_cast<unsigned long long>(fixed));
    if (ours.instructions != fixed + per_turn * turns)
        std::printf("  note: the board counted %llu instructions for %u turns, not %llu\n",
                    static_cast<unsigned long long>(ours.instructions), turns,
                    static_cast<unsigned long long>(fixed + per_turn * turns));
    std::printf("  virtual board    %10u turns, %11llu instructions in %.3f s: %7.1f M instructions/s\n",
                turns, static_cast<unsigned long long>(ours.instructions), ours.seconds,
                our_ips / 1e6);

    if (!qemu) {
        std::printf("  qemu-system-arm not found: no comparison (bash scripts/setup.sh --bench)\n");
        return;
    }
    // qemu's start-up is timed on a tiny run and subtracted from a long one.
    const bench::QemuRun small = best_qemu(*qemu, lm3s_image, index, kSmallTurns, 3);
    if (!small.error.empty()) {
        std::printf("  qemu: %s\n", small.error.c_str());
        return;
    }
    const bench::QemuRun qprobe = best_qemu(*qemu, lm3s_image, index, 100'000'000, 1);
    const double per_turn_s = std::max(qprobe.seconds - small.seconds, 1e-3) / 100e6;
    const std::uint32_t qturns = clamp_turns(kTargetSeconds / per_turn_s);
    const bench::QemuRun big = best_qemu(*qemu, lm3s_image, index, qturns, 3);
    if (!qprobe.error.empty() || !big.error.empty()) {
        std::printf("  qemu: %s\n", (qprobe.error.empty() ? big : qprobe).error.c_str());
        return;
    }
    const double span = big.seconds - small.seconds;
    const double qemu_ips = static_cast<double>(per_turn) * (qturns - kSmallTurns) / span;
    std::printf("  qemu lm3s6965evb %10u turns, %11.0f instructions in %.3f s (%.3f s start-up "
                "taken off): %7.1f M instructions/s\n",
                qturns, static_cast<double>(fixed + per_turn * qturns), span, small.seconds,
                qemu_ips / 1e6);
    std::printf("  ratio virtual board / qemu: %.2f\n", our_ips / qemu_ips);

    char expect[32];
    std::snprintf(expect, sizeof expect, "result 0x%08x", a.value);
    if (small.result == expect)
        std::printf("  both compute %s at %u turns\n", expect + 7, kSmallTurns);
    else
        std::printf("  note: results differ at %u turns: board %s, qemu %s\n", kSmallTurns,
                    expect + 7, small.result.c_str());
}

// The board's instruction checks at work: kernel_mem with CCR.UNALIGN_TRP
// and CCR.DIV_0_TRP set, so that its load and store are each checked before
// they run, against the same runs with the bits clear (no check at all).
void fault_checks(const std::string& board_image) {
    constexpr std::uint32_t kTurns = 2'000'000;
    constexpr std::uint32_t kCcrPlain = 0x200, kCcrTraps = 0x218;  // STKALIGN; + DIV_0_TRP, UNALIGN_TRP
    vboard::Board b;
    b.load(board_image);
    double seconds[2] = {1e9, 1e9};
    std::uint64_t instructions = 0;
    for (int round = 0; round < 3; ++round)
        for (int traps = 0; traps < 2; ++traps) {
            if (!b.call("set_ccr", {traps ? kCcrTraps : kCcrPlain}, 1000).ok) {
                std::printf("fault checks: set_ccr did not run\n");
                return;
            }
            const BoardRun r = board_run(b, "kernel_mem", kTurns);
            if (!r.ok) {
                std::printf("fault checks: %s\n", r.error.c_str());
                return;
            }
            seconds[traps] = std::min(seconds[traps], r.seconds);
            instructions = r.instructions;
        }
    std::printf("fault checks, kernel_mem (a load and a store a turn), best of 3:\n");
    std::printf("  trap bits clear (nothing checked) %7.1f M instructions/s\n", instructions / seconds[0] / 1e6);
    std::printf("  UNALIGN_TRP and DIV_0_TRP set      %7.1f M instructions/s (%.2f of clear; %.0f ns a checked "
                "instruction)\n",
                instructions / seconds[1] / 1e6, seconds[0] / seconds[1],
                (seconds[1] - seconds[0]) / (2.0 * kTurns) * 1e9);
}

// kernel_svc: an exception entry and return a turn, best of three runs.
void exception_cost(const std::string& board_image) {
    constexpr std::uint32_t kTurns = 200'000;
    vboard::Board b;
    b.load(board_image);
    double best = 1e9;
    std::uint64_t exceptions = 0;
    for (int round = 0; round < 3; ++round) {
        const std::uint64_t e0 = b.cpu().exceptions_taken();
        const BoardRun r = board_run(b, "kernel_svc", kTurns);
        if (!r.ok || r.value != kTurns) {
            std::printf("exception cost: %s\n", r.ok ? "kernel_svc returned the wrong count" : r.error.c_str());
            return;
        }
        exceptions = b.cpu().exceptions_taken() - e0;
        best = std::min(best, r.seconds);
    }
    const double ns = best / static_cast<double>(exceptions) * 1e9;
    std::printf("exception cost, kernel_svc (an SVC a turn, its handler a bx lr), best of 3:\n");
    std::printf("  %.0f ns of host time per exception entry and return (%llu a run); %.2f of the %.0f ns before\n",
                ns, static_cast<unsigned long long>(exceptions), ns / kExceptionNsBefore, kExceptionNsBefore);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: speed FIRMWARE_ELF KERNEL_BOARD_ELF KERNEL_LM3S_ELF\n");
        return 2;
    }
    try {
        steady_state(argv[1]);
        const auto qemu = bench::find_qemu();
        compare_kernel(argv[2], argv[3], qemu, 0, "kernel_alu");
        compare_kernel(argv[2], argv[3], qemu, 1, "kernel_mem");
        fault_checks(argv[2]);
        exception_cost(argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "speed: %s\n", e.what());
        return 1;
    }
    return 0;
}
