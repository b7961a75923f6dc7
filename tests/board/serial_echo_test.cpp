// Bytes sent to the board's UARTs from outside, through the echo image: each
// arrives one frame after it was put on the line and comes straight back;
// skipping ahead while the image polls changes neither bytes nor timing.
#include <gtest/gtest.h>

#include <string>

#include "board.h"
#include "images.h"

namespace vboard {
namespace serial_echo_test {

// 8N1 at divisor 3 with PCLK = 4 MHz / 4: 10 bits x 16 x 3 x 4.
constexpr Cycles kFrame = 1920;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class EchoImage : public ::testing::TestWithParam<bool> {
protected:
    EchoImage() : board(BoardOptions{.status_skip = GetParam()}) {
        board.load(testing::test_image("echo"));
        EXPECT_EQ(board.run_to("echo_loop", 100'000), Stop::Breakpoint);
    }
    Board board;
};

TEST_P(EchoImage, SendsBackWhatEachUartReceivesAFrameLater) {
    board.run_until(board.clock().now() + 10'000);
    const Cycles t0 = board.clock().now();
    board.serial_receive(0, bytes_of("hello"));
    board.serial_receive(1, bytes_of("UART1"));
    EXPECT_EQ(board.uart(0).receive_pending(), 5u);
    ASSERT_EQ(board.run_until(t0 + 20 * kFrame), Stop::Limit);

    EXPECT_EQ(board.serial_text(0), "hello");
    EXPECT_EQ(board.serial_text(1), "UART1");
    unsigned received[2] = {0, 0};
    for (const SerialByte& b : board.serial()) {
        // Received when its stop bit has passed, sent back within a few
        // loop turns (a loop turn for the other UART's byte included).
        const Cycles arrived = t0 + ++received[b.port] * kFrame;
        EXPECT_GE(b.start, arrived) << b.byte;
        EXPECT_LE(b.start, arrived + 100) << b.byte;
    }
    EXPECT_EQ(board.uart(0).receive_pending(), 0u);
}

TEST(EchoImageIdle, PollingReceiversThatGetNothingCostsNoLoopTurnsWithSkipping) {
    for (const bool skip : {false, true}) {
        Board board(BoardOptions{.status_skip = skip});
        board.load(testing::test_image("echo"));
        ASSERT_EQ(board.run_to("echo_loop", 100'000), Stop::Breakpoint);
        unsigned reads = 0;
        board.set_access_observer([&reads](const BusAccess&) { ++reads; });
        ASSERT_EQ(board.run_until(board.clock().now() + 1'000'000), Stop::Limit);
        if (skip)
            EXPECT_LE(reads, 4u);  // one poll's two reads on each UART
        else
            EXPECT_GT(reads, 10'000u);
    }
}

INSTANTIATE_TEST_SUITE_P(StatusSkip, EchoImage, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "On" : "Off");
                         });

}  // namespace serial_echo_test
}  // namespace vboard
