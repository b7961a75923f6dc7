// --stats' stack high-water mark: the deepest the stack went, not what a heap
// below it wrote.
#include "vboard/outputs/run_stats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "board.h"

namespace vboard::cli {
namespace run_stats_test {

// "stack high-water  72 of 516 bytes": the 72.
unsigned high_water(const RunStats& stats) {
    static const std::regex kLine("stack high-water +(\\d+) of");
    std::smatch m;
    const std::string report = stats.report();
    EXPECT_TRUE(std::regex_search(report, m, kLine)) << report;
    return static_cast<unsigned>(std::stoul(m[1]));
}

TEST(StackHighWater, IsTheStacksDepthWhateverAHeapBelowItWrote) {
    Board plain;
    plain.load(FIRMWARE_ELF);
    const RunStats plain_stats(plain);
    ASSERT_EQ(plain.run_until_ns(300'000'000), Stop::Limit);
    const unsigned depth = high_water(plain_stats);
    EXPECT_GT(depth, 0u);
    EXPECT_LT(depth, 200u);

    // The same run with a heap's blocks written at the bottom of the region.
    Board heaped;
    heaped.load(FIRMWARE_ELF);
    const RunStats heaped_stats(heaped);
    // The stack's top is word 0 of the vector table; a heap begins where the
    // last variable below it ends.
    std::uint32_t top = 0;
    ASSERT_TRUE(heaped.read_memory(0, std::span(reinterpret_cast<std::uint8_t*>(&top), 4)));
    const std::uint32_t heap = heaped.image().symbols().end_of_variables_below(top);
    ASSERT_GT(heap, 0x10000000u);
    const std::vector<std::uint8_t> block(200, 0x5A);
    ASSERT_TRUE(heaped.write_memory((heap + 3) & ~3u, block));
    ASSERT_EQ(heaped.run_until_ns(300'000'000), Stop::Limit);
    EXPECT_EQ(high_water(heaped_stats), depth);
}

}  // namespace run_stats_test
}  // namespace vboard::cli
