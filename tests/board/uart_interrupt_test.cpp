// UART0 driven by its interrupt on the board (uart_irq_echo): with the
// receive trigger at 8 bytes, 16 bytes sent back to back come back on two
// receive-data interrupts, two more on a character timeout 3.5 to 4.5
// character times after the last, and the transmit FIFO is refilled on THRE;
// the core sleeps in WFI meanwhile.
#include <gtest/gtest.h>

#include <string>

#include "board.h"
#include "images.h"

namespace vboard {
namespace uart_interrupt_test {

// 8N1 at divisor 3 with PCLK = 4 MHz / 4: 10 bits x 16 x 3 x 4.
constexpr Cycles kFrame = 1920;
// From an interrupt's rise to its handler's THR write: entry and a few
// dozen instructions, well under a frame.
constexpr Cycles kLatency = 300;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(UartInterruptEcho, TriggerLevelTimeoutAndThreEachRefillAsTheManualSays) {
    Board board;
    board.load(testing::test_image("uart_irq_echo"));
    ASSERT_EQ(board.run_to("sleep_loop", 100'000), Stop::Breakpoint);
    const Cycles t0 = board.clock().now();
    board.serial_receive(0, bytes_of("hello, interrupt"));  // two of the trigger level's 8
    ASSERT_EQ(board.run_until(t0 + 30 * kFrame), Stop::Limit);
    board.serial_receive(0, bytes_of("s!"));  // below it: left to the timeout
    ASSERT_EQ(board.run_until(t0 + 45 * kFrame), Stop::Limit);

    EXPECT_EQ(board.serial_text(0), "hello, interrupts!");
    EXPECT_EQ(board.read_u32("rda"), 2u);
    EXPECT_EQ(board.read_u32("cti"), 1u);
    EXPECT_EQ(board.read_u32("rls"), 0u);
    // After each FIFO of 8 (it held two at once: as it empties) and after
    // the last two (a lone byte behind the shift register: one character
    // less the stop bit later).
    EXPECT_EQ(board.read_u32("thre"), 3u);

    const auto& echo = board.serial();
    ASSERT_EQ(echo.size(), 18u);
    // The eighth byte's stop bit raises receive data, and the sixteenth's:
    // the second eight fill the FIFO before the first have left, so all
    // sixteen leave back to back.
    EXPECT_GE(echo[0].start, t0 + 8 * kFrame);
    EXPECT_LE(echo[0].start, t0 + 8 * kFrame + kLatency);
    for (unsigned i = 1; i < 16; ++i) EXPECT_EQ(echo[i].start, echo[0].start + i * kFrame) << i;
    // The last two wait for the timeout, 3.5 to 4.5 characters after the
    // second arrived, and leave on an idle line.
    const Cycles second_arrived = t0 + 32 * kFrame;
    EXPECT_GE(echo[16].start, second_arrived + 7 * kFrame / 2);
    EXPECT_LE(echo[16].start, second_arrived + 9 * kFrame / 2 + kLatency);
    EXPECT_EQ(echo[17].start, echo[16].start + kFrame);
}

TEST(UartInterruptEcho, SleepsUntilABytesInterruptAndTakesNoneWithoutOne) {
    Board board;
    board.load(testing::test_image("uart_irq_echo"));
    ASSERT_EQ(board.run_to("sleep_loop", 100'000), Stop::Breakpoint);
    unsigned accesses = 0;
    board.set_access_observer([&accesses](const BusAccess&) { ++accesses; });
    ASSERT_EQ(board.run_until(board.clock().now() + 1'000'000), Stop::Limit);
    EXPECT_EQ(accesses, 0u);  // asleep in WFI: no polling, no interrupt
    board.serial_receive(0, bytes_of("x"));
    ASSERT_EQ(board.run_until(board.clock().now() + 10 * kFrame), Stop::Limit);
    EXPECT_EQ(board.serial_text(0), "x");
    EXPECT_EQ(board.read_u32("cti"), 1u);  // one byte, below the trigger level
    EXPECT_EQ(board.read_u32("rda"), 0u);
}

}  // namespace uart_interrupt_test
}  // namespace vboard
