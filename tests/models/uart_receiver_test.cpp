// The UART's receiver: bytes from the far end of the line arrive one frame
// after another at the programmed rate and format, wait in the receive FIFO,
// and overrun it when the firmware does not read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip/uart_model.h"

namespace vboard {
namespace uart_receiver_test {

// With LCR bit 7 (DLAB) set, offset 0x00 is DLL and 0x04 is DLM, so kRbr is also the address the
// tests write the divisor's low byte to.
constexpr std::uint32_t kRbr = 0x00, kDlm = 0x04, kFcr = 0x08, kLcr = 0x0C, kLsr = 0x14;
constexpr std::uint32_t kScPconp = 0x0C4, kPinSel0 = 0x00, kPinSel4 = 0x10;
constexpr std::uint32_t kDr = 0x01, kOe = 0x02, kThre = 0x20, kTemt = 0x40;

// 8N1 at divisor 59 with PCLK = core / 4: 10 bits x 16 x 59 x 4.
constexpr Cycles kFrame = 37'760;

class UartReceiverTest : public ::testing::Test {
protected:
    // The index lets a derived fixture run the same helpers against UART1. The sink drops what is
    // transmitted, since these tests look at the receiver alone.
    explicit UartReceiverTest(unsigned index = 0)
        : uart(index, clock, diag, sc, pincon, [](unsigned, std::uint8_t, Cycles) {}) {
        clock.set_skip_enabled(false);  // polls below see the line as it is
    }

    std::uint32_t rd(std::uint32_t offset) { return uart.read(offset, 1).value(); }
    // ASSERT_TRUE returns from this helper only; a refused write marks the test failed, but its
    // body runs on.
    void wr(std::uint32_t offset, std::uint32_t value) { ASSERT_TRUE(uart.write(offset, 1, value)); }
    // TXD0 and RXD0 on P0.2 and P0.3, the frame in `lcr`, DLL 59, FIFOs on.
    void init_uart0(std::uint8_t lcr = 0x03) {
        // Two bits per pin: 0x50 puts function 1 on P0.2 (bits 5:4) and on P0.3 (bits 7:6).
        pincon.write(kPinSel0, 4, 0x50);
        // DLAB has to be set before the divisor is written and cleared afterwards, or offset 0x00
        // would go on meaning DLL and no test could read RBR.
        wr(kLcr, 0x80 | lcr);
        wr(kDlm, 0);
        wr(kRbr, 59);
        wr(kLcr, lcr);
        wr(kFcr, 0x07);
    }
    // The clock does not move between the calls, so the bytes queue on the line back to back; on
    // an idle line the first start bit falls at the current cycle.
    void far_end_sends(const std::string& bytes) {
        for (char c : bytes) uart.receive(static_cast<std::uint8_t>(c));
    }
    // The clock moves first, so that sync() finds every frame that ended up to and including `t`.
    void at(Cycles t) {
        clock.advance_to(t);
        uart.sync();
    }
    // Empties the FIFO until DR falls. Its LSR reads also clear OE, so a test that checks for an
    // overrun must read LSR before calling this.
    std::string read_all() {
        std::string got;
        while (rd(kLsr) & kDr) got.push_back(static_cast<char>(rd(kRbr)));
        return got;
    }

    Clock clock;
    Diagnostics diag;
    SystemControl sc{clock, diag};
    PinConnect pincon;
    Uart uart;
};

// The byte sent at 1000 is ready at 1000 + 37,760 = 38,760 and not one cycle sooner.
// receive_pending() counts bytes still on the line: it falls to 0 just as DR rises.
TEST_F(UartReceiverTest, ByteIsReadyWhenItsStopBitHasPassed) {
    init_uart0();
    at(1000);
    far_end_sends("A");
    EXPECT_EQ(uart.next_event(), 1000 + kFrame);
    EXPECT_EQ(uart.receive_pending(), 1u);
    at(1000 + kFrame - 1);
    EXPECT_EQ(rd(kLsr), kThre | kTemt);
    at(1000 + kFrame);
    EXPECT_EQ(rd(kLsr), kDr | kThre | kTemt);
    EXPECT_EQ(uart.receive_pending(), 0u);
    EXPECT_EQ(uart.next_event(), kNever);
    EXPECT_EQ(rd(kRbr), 'A');
    EXPECT_EQ(rd(kLsr), kThre | kTemt);
    EXPECT_EQ(rd(kRbr), 0u);  // nothing more
}

// The three frames end at 37,760, 75,520 and 113,280. One cycle before the second end only 'a' can
// be read, and the long wait before the last read neither loses 'c' nor adds anything.
TEST_F(UartReceiverTest, BytesFollowEachOtherWithoutGap) {
    init_uart0();
    far_end_sends("abc");
    at(2 * kFrame - 1);
    EXPECT_EQ(read_all(), "a");
    at(2 * kFrame);
    EXPECT_EQ(read_all(), "b");
    EXPECT_EQ(uart.next_event(), 3 * kFrame);
    at(10 * kFrame);
    EXPECT_EQ(read_all(), "c");
}

struct RxFrameCase {
    const char* name;
    std::uint8_t lcr;
    std::uint8_t dll;
    Cycles frame;
    std::uint8_t received;  // for 0xFF sent
};

class UartReceiverFrameTest : public UartReceiverTest,
                              public ::testing::WithParamInterface<RxFrameCase> {};

// DLM is not written, so the divisor's high byte keeps its reset value of 0. Sending 0xFF sets
// every data bit, which makes the masking to the word length visible.
TEST_P(UartReceiverFrameTest, FrameLengthAndDataBitsFollowLcrAndDivisor) {
    const RxFrameCase& c = GetParam();
    pincon.write(kPinSel0, 4, 0x50);
    wr(kLcr, 0x80 | c.lcr);
    wr(kRbr, c.dll);
    wr(kLcr, c.lcr);
    wr(kFcr, 0x01);
    far_end_sends("\xff");
    at(c.frame - 1);
    EXPECT_EQ(rd(kLsr) & kDr, 0u);
    at(c.frame);
    EXPECT_EQ(rd(kLsr) & kDr, kDr);
    EXPECT_EQ(rd(kRbr), c.received);
}

// A frame is start, data, parity and stop bits, 16 x divisor x 4 cycles each. 0x0E gives 1 + 7 + 1
// + 2 = 11 bits; 0x04 gives 1 + 5 + 1.5 = 7.5 bits, or 480 cycles at divisor 1; 0x09 gives 1 + 6 +
// 1 + 1 = 9 bits, or 576 cycles.
INSTANTIATE_TEST_SUITE_P(
    Formats, UartReceiverFrameTest,
    ::testing::Values(RxFrameCase{"EightN1", 0x03, 59, kFrame, 0xFF},
                      RxFrameCase{"SevenE2ElevenBits", 0x0E, 59, 11 * 16 * 59 * 4, 0x7F},
                      RxFrameCase{"FiveBitsOneAndAHalfStop", 0x04, 1, 7 * 16 * 4 + 32, 0x1F},
                      RxFrameCase{"SixO1DivisorOne", 0x09, 1, 9 * 16 * 4, 0x3F}),
    [](const ::testing::TestParamInfo<RxFrameCase>& info) { return std::string(info.param.name); });

// '0' to 'f' fill the sixteen places. 'X' ends at 17 frames with no room: it is the byte dropped,
// and what was already waiting stays intact. Reading '0' before the eighteenth frame ends frees
// the place that 'Y' takes.
TEST_F(UartReceiverTest, FifoHoldsSixteenBytesTheSeventeenthOverruns) {
    init_uart0();
    const std::string sent = "0123456789abcdefXY";
    far_end_sends(sent);
    at(16 * kFrame);
    EXPECT_EQ(rd(kLsr), kDr | kThre | kTemt);
    at(17 * kFrame);
    EXPECT_EQ(rd(kLsr), kDr | kOe | kThre | kTemt);
    EXPECT_EQ(rd(kLsr), kDr | kThre | kTemt);  // the read cleared OE
    EXPECT_EQ(rd(kRbr), '0');
    at(18 * kFrame);  // 'Y' finds room
    EXPECT_EQ(read_all(), "123456789abcdefY");
}

// With FCR bit 0 clear a single byte can wait. As with the FIFO, the older byte is kept and the
// newcomer is lost.
TEST_F(UartReceiverTest, WithoutFifoTheSecondUnreadByteOverruns) {
    init_uart0();
    wr(kFcr, 0x00);
    far_end_sends("ab");
    at(2 * kFrame);
    EXPECT_EQ(rd(kLsr), kDr | kOe | kThre | kTemt);
    EXPECT_EQ(read_all(), "a");
}

TEST_F(UartReceiverTest, FcrBitOneEmptiesTheReceiveFifoNotTheLine) {
    init_uart0();
    far_end_sends("abc");
    // Two and a half frames in, 'a' and 'b' wait in the FIFO and 'c' is half received. FCR 0x03
    // keeps the FIFO on and clears only the first two; 'c' still ends on schedule.
    at(2 * kFrame + kFrame / 2);
    wr(kFcr, 0x03);
    EXPECT_EQ(rd(kLsr) & kDr, 0u);
    at(3 * kFrame);
    EXPECT_EQ(read_all(), "c");
}

TEST_F(UartReceiverTest, ByteIsLostWhileRxdIsNotSelectedOrTheBlockUnpowered) {
    init_uart0();
    pincon.write(kPinSel0, 4, 0x10);  // TXD0 only
    far_end_sends("a");
    at(kFrame);
    EXPECT_EQ(rd(kLsr) & kDr, 0u);
    EXPECT_TRUE(diag.contains("uart0: guest error: byte received while P0.3 does not select RXD0; lost"));

    pincon.write(kPinSel0, 4, 0x50);
    sc.write(kScPconp, 4, 0x042887DE & ~(1u << 3));
    far_end_sends("b");
    at(2 * kFrame);
    // Power has to return before LSR is read: an unpowered block reads as 0, so DR would look
    // clear whether or not the byte had been lost.
    sc.write(kScPconp, 4, 0x042887DE);
    EXPECT_EQ(rd(kLsr) & kDr, 0u);
    EXPECT_TRUE(diag.contains("uart0: guest error: byte received while unpowered"));
}

// With divisor 0 a frame has no length and so no end to schedule. The byte is dropped inside
// receive() itself, which is why nothing is pending and no event is due.
TEST_F(UartReceiverTest, ZeroDivisorLosesTheByte) {
    init_uart0();
    wr(kLcr, 0x83);
    wr(kRbr, 0);
    wr(kLcr, 0x03);
    far_end_sends("a");
    EXPECT_EQ(uart.receive_pending(), 0u);
    EXPECT_EQ(uart.next_event(), kNever);
    EXPECT_TRUE(diag.contains("divisor latch is 0; lost"));
}

TEST_F(UartReceiverTest, DllReadUnderDlabDoesNotTakeTheReceivedByte) {
    init_uart0();
    far_end_sends("z");
    at(kFrame);
    wr(kLcr, 0x83);
    EXPECT_EQ(rd(kRbr), 59u);
    wr(kLcr, 0x03);
    EXPECT_EQ(read_all(), "z");
}

// Two LSR reads close together count as a poll, and the second moves the clock to the next change
// of the line. Here the reads at cycles 0 and 5 lead to kFrame, where DR rises.
TEST_F(UartReceiverTest, PollOfLsrSkipsToTheByteThenToTheHorizonButASingleReadDoesNot) {
    init_uart0();
    clock.set_skip_enabled(true);
    // The horizon bounds a skip when no event is due, as in the last read of this test.
    clock.set_horizon(100 * kFrame, 100 * kFrame);
    far_end_sends("a");
    EXPECT_EQ(rd(kLsr), kThre | kTemt);  // one read: no skip
    EXPECT_EQ(clock.now(), 0u);
    clock.advance_by(5);
    EXPECT_EQ(rd(kLsr), kDr | kThre | kTemt);  // the poll's second read
    EXPECT_EQ(clock.now(), kFrame);
    EXPECT_EQ(rd(kRbr), 'a');

    rd(kLsr);
    // One cycle more than kPollCycles separates the reads, so the second starts a new count
    // instead of completing a poll. The read after it follows with no gap and does skip.
    clock.advance_by(Uart::kPollCycles + 1);
    rd(kLsr);  // too far apart for a poll
    EXPECT_EQ(clock.now(), kFrame + Uart::kPollCycles + 1);
    rd(kLsr);  // nothing on the line: on to the horizon
    EXPECT_EQ(clock.now(), 100 * kFrame);
}

class Uart1ReceiverTest : public UartReceiverTest {
protected:
    Uart1ReceiverTest() : UartReceiverTest(1) {}
};

// 0x0A selects function 2 on P2.0 and P2.1. The divisor keeps its reset value of 1, so a frame is
// 10 x 16 x 4 = 640 cycles.
TEST_F(Uart1ReceiverTest, ReceivesOnP2_1WithFunction2) {
    pincon.write(kPinSel4, 4, 0x0A);
    wr(kLcr, 0x03);
    wr(kFcr, 0x01);
    far_end_sends("q");
    at(10 * 16 * 4);
    EXPECT_EQ(read_all(), "q");
}

}  // namespace uart_receiver_test
}  // namespace vboard
