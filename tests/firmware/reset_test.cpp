// The firmware through a system reset from the board: it starts over from the
// reset vector with the chip's reset state (IRC clock, pins as inputs, LEDs
// dark), sends its banner again, and counts presses from the start.
#include <gtest/gtest.h>

#include "board_trace.h"
#include "firmware_board.h"

namespace vboard::testing {
namespace reset_test {

using FirmwareReset = FirmwareBoard;

TEST_F(FirmwareReset, StartsOverWithTheChipInItsResetState) {
    boot();
    board.set_key(true);
    ASSERT_EQ(board.run_for_ns(20 * kMs), Stop::Limit);
    board.set_key(false);
    ASSERT_EQ(board.run_for_ns(20 * kMs), Stop::Limit);
    ASSERT_TRUE(board.led(1));
    ASSERT_EQ(board.clock().core_hz(), kCoreHz);

    BoardTrace trace(board);
    const std::uint64_t at = board.ns();
    board.reset();
    const auto resets = trace.events_of(BoardEvent::Kind::Reset);
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0].event.t_ns, at);
    const auto leds = trace.events_of(BoardEvent::Kind::Led);
    ASSERT_EQ(leds.size(), 1u);
    EXPECT_FALSE(leds[0].event.on);
    EXPECT_GT(leds[0].seq, resets[0].seq);
    EXPECT_EQ(board.clock().core_hz(), 4'000'000u);
    EXPECT_EQ(board.ns(), at);

    const std::size_t sent = board.serial_text(0).size();
    ASSERT_TRUE(run_until_serial(sent + kBannerBytes));
    EXPECT_EQ(board.serial_text(0).substr(sent), board.serial_text(0).substr(0, kBannerBytes));
    EXPECT_EQ(board.read_u32("StepCnt"), 0u);
    EXPECT_EQ(board.clock().core_hz(), kCoreHz);
    board.set_key(true);
    ASSERT_EQ(board.run_for_ns(20 * kMs), Stop::Limit);
    EXPECT_EQ(board.serial_text(0).substr(sent + kBannerBytes), "Led 1 On!\r\n");
}

}  // namespace reset_test
}  // namespace vboard::testing
