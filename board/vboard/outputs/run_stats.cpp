#include "vboard/outputs/run_stats.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "chip/memory_map.h"
#include "vboard/command_line/value_text.h"

namespace vboard::cli {

namespace {

// A word rather than one byte, so that a pushed value is unlikely to match
// it in its deepest byte.
constexpr std::uint8_t kPattern[4] = {0xEF, 0xBE, 0xAD, 0xDE};

std::uint8_t pattern_at(std::uint32_t address) { return kPattern[address % 4]; }

// Bytes of the pattern in a row that a stack in use does not leave: a frame
// with a local array it never wrote could, and would be measured short.
constexpr std::size_t kUntouchedRun = 64;

// The RAM that holds `address`'s byte below it, as [base, end).
std::pair<std::uint32_t, std::uint32_t> ram_below(std::uint32_t address) {
    for (auto [base, size] : {std::pair{map::kRamBase, map::kRamSize}, std::pair{map::kAhbRamBase, map::kAhbRamSize}})
        if (address > base && address <= base + size) return {base, base + size};
    return {address, address};
}

}  // namespace

RunStats::RunStats(Board& board) : board_(board), wall_start_(std::chrono::steady_clock::now()) {
    std::uint32_t sp = 0;
    board.read_memory(map::kFlashBase, std::span(reinterpret_cast<std::uint8_t*>(&sp), sizeof sp));
    stack_top_ = sp & ~3u;
    const auto [base, end] = ram_below(stack_top_);
    stack_floor_ = std::max(base, board.image().symbols().end_of_variables_below(stack_top_));
    if (stack_floor_ >= stack_top_) {
        stack_floor_ = stack_top_ = 0;  // no stack in RAM: nothing to measure
        return;
    }
    std::vector<std::uint8_t> fill(stack_top_ - stack_floor_);
    for (std::size_t i = 0; i < fill.size(); ++i) fill[i] = pattern_at(stack_floor_ + static_cast<std::uint32_t>(i));
    board.write_memory(stack_floor_, fill);
}

std::string RunStats::report() const {
    const Board& board = board_;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start_).count();
    const double virtual_s = static_cast<double>(board.ns()) / 1e9;

    // Down from the top, the stack ends where the pattern is whole again
    // for kUntouchedRun bytes: what lies below that gap, nearer the floor,
    // is the heap's (which grows up from the variables' end), not the stack's.
    std::uint32_t depth = 0;
    std::vector<std::uint8_t> stack(stack_top_ - stack_floor_);
    if (!stack.empty() && board.read_memory(stack_floor_, stack)) {
        std::size_t untouched = 0;
        for (std::size_t i = stack.size(); i-- > 0;) {
            if (stack[i] != pattern_at(stack_floor_ + static_cast<std::uint32_t>(i))) {
                depth = static_cast<std::uint32_t>(stack.size() - i);
                untouched = 0;
            } else if (++untouched == kUntouchedRun) {
                break;
            }
        }
    }

    char text[512];
    std::snprintf(text, sizeof text,
                  "vboard: stats:\n"
                  "  virtual time      %s\n"
                  "  cycles            %llu\n"
                  "  instructions      %llu\n"
                  "  exceptions taken  %llu\n"
                  "  stack high-water  %u of %u bytes (below 0x%08x)%s\n"
                  "  real-time ratio   %.1f (%.3f s of wall time)\n",
                  format_seconds(board.ns()).c_str(), static_cast<unsigned long long>(board.clock().now()),
                  static_cast<unsigned long long>(board.cpu().instructions()),
                  static_cast<unsigned long long>(board.cpu().exceptions_taken()), depth,
                  stack_top_ - stack_floor_, stack_top_,
                  depth > 0 && depth == stack.size() ? ": all of it, the stack may have overflowed" : "",
                  wall > 0 ? virtual_s / wall : 0.0, wall);
    std::string report = text;
    if (watchdog_resets_ > 0)
        report += "  watchdog resets   " + std::to_string(watchdog_resets_) + " (the last at " +
                  format_seconds(last_watchdog_reset_ns_) + ")\n";
    return report;
}

}  // namespace vboard::cli
