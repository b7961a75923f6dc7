// Skipping ahead while the firmware polls a status bit or idles must change
// nothing the firmware or its user can see: the same bytes at the same
// moments, the same ticks.
#include <gtest/gtest.h>

#include "board.h"
#include "images.h"

namespace vboard {
namespace status_skip_test {

struct Observed {
    std::vector<SerialByte> serial;
    std::uint32_t ticks;
    Cycles now;
};

Observed run_firmware(bool skip) {
    Board board(BoardOptions{.status_skip = skip});
    board.load(testing::firmware_image());
    board.set_adc_volts(1.0);
    EXPECT_EQ(board.run_for_ns(400'000'000), Stop::Limit);
    return {board.serial(), board.read_u32("SysTickCnt"), board.clock().now()};
}

TEST(StatusSkip, ChangesNeitherOutputNorTicksNorTiming) {
    const Observed with = run_firmware(true);
    const Observed without = run_firmware(false);

    EXPECT_EQ(with.ticks, without.ticks);
    EXPECT_GT(with.ticks, 390u);
    // The banner, then the first voltage report.
    ASSERT_EQ(with.serial.size(), without.serial.size());
    ASSERT_GE(with.serial.size(), 350u + 49u);
    for (std::size_t i = 0; i < with.serial.size(); ++i) {
        EXPECT_EQ(with.serial[i].byte, without.serial[i].byte) << "byte " << i;
        // Polling sees a ready bit a loop turn late at most; the line's
        // timing follows the transmitter, not the poll.
        const auto a = static_cast<std::int64_t>(with.serial[i].start);
        const auto b = static_cast<std::int64_t>(without.serial[i].start);
        EXPECT_LE(std::abs(a - b), 200) << "byte " << i;
    }
}

}  // namespace status_skip_test
}  // namespace vboard
