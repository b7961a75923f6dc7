// The board keeps the bytes its UARTs send only when asked to (tests read
// them); a run of the program, which may last for hours, hears them as events
// and keeps none, so that its memory does not grow with what the firmware says.
#include <gtest/gtest.h>

#include "board.h"

namespace vboard {
namespace serial_capture_test {

constexpr std::uint64_t kBannerNs = 400'000'000;  // seven rows of 50 bytes at 19200 baud, and the boot

std::size_t uart0_events(Board& board) {
    std::size_t n = 0;
    board.set_event_observer([&n](const BoardEvent& e) { n += e.kind == BoardEvent::Kind::Uart && e.port == 0; });
    EXPECT_EQ(board.run_until_ns(kBannerNs), Stop::Limit);
    return n;
}

TEST(SerialCapture, KeptWhenAskedForAndAlwaysHeardAsEvents) {
    Board keeping;
    keeping.load(FIRMWARE_ELF);
    EXPECT_GE(uart0_events(keeping), 350u);
    EXPECT_GE(keeping.serial_text(0).size(), 350u);

    Board hearing(BoardOptions{.keep_serial = false});
    hearing.load(FIRMWARE_ELF);
    EXPECT_GE(uart0_events(hearing), 350u);
    EXPECT_TRUE(hearing.serial().empty());
}

}  // namespace serial_capture_test
}  // namespace vboard
