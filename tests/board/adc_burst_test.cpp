// The ADC's burst mode read by its interrupt on the board (adc_burst): AD0.0
// and AD0.2 converted in turn, 65 ADC clocks each, AD0.2's DONE raising
// IRQ 22 every second conversion; clearing BURST lets the conversion under
// way complete and no other start.
#include <gtest/gtest.h>

#include "board.h"
#include "images.h"

namespace vboard {
namespace adc_burst_test {

// 65 clocks of the 1 MHz ADC clock (PCLK = 4 MHz / 4, CLKDIV 0).
constexpr Cycles kConversion = 260;
constexpr Cycles kRound = 2 * kConversion;  // AD0.0 then AD0.2
constexpr Cycles kLatency = 100;  // entry and the handler's first load

TEST(AdcBurstImage, AD02sInterruptEveryRoundUntilTheHandlerClearsBurst) {
    Board board;
    board.set_adc_volts(1.65);  // code 1.65 x 4096 / 3.3 = 2048
    board.load(testing::test_image("adc_burst"));
    ASSERT_EQ(board.run_to("burst_started", 100'000), Stop::Breakpoint);
    const Cycles t0 = board.clock().now();  // within the ADCR store's few cycles

    ASSERT_EQ(board.run_until(t0 + kRound - 10), Stop::Limit);
    EXPECT_EQ(board.read_u32("samples"), 0u);
    ASSERT_EQ(board.run_until(t0 + kRound + kLatency), Stop::Limit);
    EXPECT_EQ(board.read_u32("samples"), 1u);
    EXPECT_EQ(board.read_u32("last_code"), 2048u);

    board.set_adc_volts(3.3);
    ASSERT_EQ(board.run_until(t0 + 100 * kRound - 10), Stop::Limit);
    EXPECT_EQ(board.read_u32("samples"), 99u);
    EXPECT_EQ(board.read_u32("last_code"), 4095u);
    ASSERT_EQ(board.run_until(t0 + 200 * kRound), Stop::Limit);
    EXPECT_EQ(board.read_u32("samples"), 100u);
    // 200 conversions for the hundred samples, and AD0.0's, under way as
    // BURST was cleared, completed.
    EXPECT_EQ(board.chip().adc().conversions(), 201u);
}

}  // namespace adc_burst_test
}  // namespace vboard
