/*
 * Checks the UART's transmitter in virtual time: when each byte's start bit goes out, how long its
 * frame lasts and what LSR shows meanwhile. Bytes written to THR pass through the FIFO and the
 * shift register to a sink, which records port, byte and start cycle in `sent`. The tests move the
 * clock by hand; the model catches up at the next register access or sync(), so `sent` has to be
 * read after one of these. The last tests cover the UART1 variant and the span for which an LSR
 * read stays steady.
 */
#include "chip/uart_model.h"

#include <gtest/gtest.h>

#include <vector>

#include "chip_setup.h"
#include "test_name.h"

namespace vboard {
namespace uart_test {

// While LCR bit 7 is set, offset 0x00 is DLL, so writes to kThr then load the divisor instead of
// sending.
constexpr std::uint32_t kThr = 0x00, kDlm = 0x04, kFcr = 0x08, kLcr = 0x0C, kMcr = 0x10;
constexpr std::uint32_t kLsr = 0x14, kMsr = 0x18, kFdr = 0x28, kTer = 0x30;
constexpr std::uint32_t kScPconp = 0x0C4, kScPclkSel0 = 0x1A8;
constexpr std::uint32_t kPinSel0 = 0x00, kPinSel4 = 0x10;
constexpr std::uint32_t kThre = 0x20, kTemt = 0x40;

// 8N1 at divisor 59 with PCLK = core / 4: 10 bits x 16 x 59 x 4.
constexpr Cycles kFrame = 37'760;

// `start` is the core cycle of the start bit, not the cycle at which the model reported it. The
// defaulted comparison lets a test check a whole sequence at once.
struct Sent {
    unsigned port;
    std::uint8_t byte;
    Cycles start;
    bool operator==(const Sent&) const = default;
};

class UartTest : public ::testing::Test {
protected:
    // capture() only stores `this` in the returned sink; `sent` is already constructed here
    // because members are initialized in declaration order.
    explicit UartTest(unsigned index = 0) : uart(index, clock, diag, sc, pincon, capture()) {
        clock.set_skip_enabled(false);  // polls below see the line as it is
    }

    Uart::ByteSink capture() {
        return [this](unsigned port, std::uint8_t byte, Cycles start) {
            sent.push_back({port, byte, start});
        };
    }
    std::uint32_t rd(std::uint32_t offset) { return uart.read(offset, 1).value(); }
    void wr(std::uint32_t offset, std::uint32_t value) {
        ASSERT_TRUE(uart.write(offset, 1, value));
    }
    // What the firmware's UARTInit does for UART0: TXD0 on P0.2, 8N1, DLL 59.
    void init_uart0() {
        pincon.write(kPinSel0, 4, 0x50);
        wr(kLcr, 0x83);
        wr(kDlm, 0);
        wr(kThr, 59);
        wr(kLcr, 0x03);
        wr(kFcr, 0x07);
    }
    // All writes happen at the same cycle: on an idle line the first byte goes to the shift
    // register and the others wait behind it.
    void send(std::initializer_list<std::uint8_t> bytes) {
        for (auto b : bytes) wr(kThr, b);
    }

    Clock clock;
    Diagnostics diag;
    SystemControl sc{clock, diag};
    PinConnect pincon;
    // Declared before `uart` so that it exists before the sink can be called and is destroyed
    // after it.
    std::vector<Sent> sent;
    Uart uart;
};

TEST_F(UartTest, ResetValues) {
    EXPECT_EQ(rd(kLsr), 0x60u);
    EXPECT_EQ(rd(kFdr), 0x10u);
    EXPECT_EQ(rd(kTer), 0x80u);
    EXPECT_EQ(rd(0x08), 0x01u);  // IIR: nothing pending
    wr(kLcr, 0x80);
    EXPECT_EQ(rd(0x00), 1u);  // DLL
    EXPECT_EQ(rd(0x04), 0u);  // DLM
    // The 4 MHz core clock / 4 is PCLK, and divisor 1 x 16 gives 62,500 baud.
    EXPECT_EQ(uart.line_rate(), 4e6 / 4 / 16);
    EXPECT_EQ(uart.next_event(), kNever);
}

// An idle transmitter moves the byte to the shift register in the same cycle, so THRE is back at
// once. TEMT waits for the stop bit's end, at 1000 + 37,760.
TEST_F(UartTest, ByteWrittenToIdleLineLeavesAtOnceAndTemtFollowsTheFrame) {
    init_uart0();
    clock.advance_to(1000);
    send({'A'});
    EXPECT_EQ(sent, (std::vector<Sent>{{0, 'A', 1000}}));
    EXPECT_EQ(rd(kLsr), kThre);  // THRE again, TEMT not yet
    EXPECT_EQ(uart.next_event(), 1000 + kFrame);
    clock.advance_to(1000 + kFrame - 1);
    EXPECT_EQ(rd(kLsr), kThre);
    clock.advance_to(1000 + kFrame);
    EXPECT_EQ(rd(kLsr), kThre | kTemt);
    EXPECT_EQ(uart.next_event(), kNever);
}

// LSR reads 0 while 'B' waits: THRE needs an empty FIFO and TEMT an idle line too. At kFrame 'B'
// moves to the shift register, so THRE rises there and TEMT one frame later.
TEST_F(UartTest, SecondByteWaitsInTheFifoAndFollowsWithoutGap) {
    init_uart0();
    send({'A', 'B'});
    EXPECT_EQ(rd(kLsr), 0u);
    clock.advance_to(kFrame - 1);
    EXPECT_EQ(rd(kLsr), 0u);
    EXPECT_EQ(sent.size(), 1u);
    clock.advance_to(kFrame);
    uart.sync();
    EXPECT_EQ(sent, (std::vector<Sent>{{0, 'A', 0}, {0, 'B', kFrame}}));
    EXPECT_EQ(rd(kLsr), kThre);
    clock.advance_to(2 * kFrame);
    EXPECT_EQ(rd(kLsr), kThre | kTemt);
}

// One sync ten frames on delivers the waiting bytes stamped 37,760 and 75,520. Starts follow from
// the end of the preceding frame, never from the time of the call.
TEST_F(UartTest, LateSyncStillStampsEachByteWithItsOwnStartBit) {
    init_uart0();
    send({'1', '2', '3'});
    clock.advance_to(10 * kFrame);
    uart.sync();
    EXPECT_EQ(sent, (std::vector<Sent>{{0, '1', 0}, {0, '2', kFrame}, {0, '3', 2 * kFrame}}));
}

// With THRE at 0 a single read is enough to skip. 'C' leaves the FIFO at 2 x 37,760 = 75,520, but
// the first read stops at the horizon, half a frame in, and still returns 0.
TEST_F(UartTest, LsrPollSkipsToThreButNotPastTheHorizon) {
    init_uart0();
    clock.set_skip_enabled(true);
    send({'A', 'B', 'C'});
    clock.set_horizon(kFrame / 2, kFrame / 2);
    EXPECT_EQ(rd(kLsr), 0u);
    EXPECT_EQ(clock.now(), kFrame / 2);

    clock.set_horizon(kNever, kNever);
    EXPECT_EQ(rd(kLsr), kThre);  // 'C' has entered the shift register
    EXPECT_EQ(clock.now(), 2 * kFrame);
    EXPECT_EQ(rd(kLsr), kThre);  // THRE already 1: no further skip
    EXPECT_EQ(clock.now(), 2 * kFrame);
}

struct FrameCase {
    const char* what;
    std::uint8_t lcr, dll, dlm, fdr;
    std::uint32_t pclksel0;  // UART0 field, bits 7:6
    Cycles frame;
    std::uint8_t byte_sent;  // for 0xFF written
    friend std::ostream& operator<<(std::ostream& os, const FrameCase& c) { return os << c.what; }
};

class UartFrameTest : public UartTest, public ::testing::WithParamInterface<FrameCase> {};

// The byte is written at cycle 0 to an idle line, so next_event(), the end of its frame, equals
// the frame length.
TEST_P(UartFrameTest, LengthFollowsFormatDivisorAndPclk) {
    const FrameCase& c = GetParam();
    pincon.write(kPinSel0, 4, 0x10);
    sc.write(kScPclkSel0, 4, c.pclksel0);
    wr(kLcr, 0x80 | c.lcr);
    wr(0x00, c.dll);
    wr(kDlm, c.dlm);
    wr(kLcr, c.lcr);
    wr(kFdr, c.fdr);
    wr(kFcr, 0x01);
    send({0xFF});
    EXPECT_EQ(uart.next_event(), c.frame);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].byte, c.byte_sent);
}

// PCLKSEL values 0 to 3 divide the core clock by 4, 1, 2 and 8. DLM 1 with DLL 0 is divisor 256.
// FDR holds the addend in its low nibble and the multiplier in the high one: 0x21 stretches 160
// cycles by 1 + 1/2 to 240, while 0x22 is not a valid fraction and leaves 160.
INSTANTIATE_TEST_SUITE_P(
    Formats, UartFrameTest,
    ::testing::Values(
        FrameCase{"8N1", 0x03, 59, 0, 0x10, 0, kFrame, 0xFF},
        FrameCase{"7E2: 11 bits", 0x0E, 59, 0, 0x10, 0, 11 * 16 * 59 * 4, 0x7F},
        FrameCase{"5 bits, 1.5 stop", 0x04, 1, 0, 0x10, 1u << 6, 120, 0x1F},
        FrameCase{"DLM 1, PCLK / 8", 0x03, 0, 1, 0x10, 3u << 6, 10 * 16 * 256 * 8, 0xFF},
        FrameCase{"PCLK / 2", 0x03, 59, 0, 0x10, 2u << 6, 10 * 16 * 59 * 2, 0xFF},
        FrameCase{"fraction 1 + 1/2", 0x03, 1, 0, 0x21, 1u << 6, 240, 0xFF},
        FrameCase{"invalid fraction 2/2 ignored", 0x03, 1, 0, 0x22, 1u << 6, 160, 0xFF}),
    testing::NameFrom<&FrameCase::what>());

// The line's time is kept as an exact fraction and rounded up only where a cycle number is needed.
// Rounding each frame to 214 would put the third start at 428 and the end at 642 instead of 427
// and 640.
TEST_F(UartTest, FractionalBitTimesDoNotAccumulateRounding) {
    pincon.write(kPinSel0, 4, 0x10);
    sc.write(kScPclkSel0, 4, 1u << 6);  // PCLK = core
    wr(kLcr, 0x03);
    wr(kFcr, 0x01);
    wr(kFdr, 0x31);  // x 4/3: a frame is 160 x 4/3 = 213 1/3 cycles
    send({'a', 'b', 'c'});
    clock.advance_to(639);
    EXPECT_EQ(rd(kLsr), kThre);
    clock.advance_to(640);
    EXPECT_EQ(rd(kLsr), kThre | kTemt);  // three frames end exactly at 640
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].start, 214u);  // 213 1/3 rounded up
    EXPECT_EQ(sent[2].start, 427u);  // 426 2/3, not 2 x 214
}

TEST_F(UartTest, FirmwareRateAt72MHzIs069PercentBelow19200) {
    run_core_at_72mhz(sc, clock);
    ASSERT_EQ(clock.core_hz(), 72'000'000u);
    init_uart0();
    EXPECT_NEAR(uart.line_rate(), 18e6 / (16 * 59), 1e-6);
    EXPECT_NEAR(uart.line_rate() / 19200 - 1, -0.0069, 0.0001);

    // The frame is measured from here because the clock need not stand at 0 after the clock
    // set-up. Its length in cycles is the same as at 4 MHz; only the nanoseconds change.
    const Cycles t0 = clock.now();
    send({'x'});
    EXPECT_EQ(uart.next_event() - t0, kFrame);
    EXPECT_NEAR(double(clock.ns_at(t0 + kFrame) - clock.ns_at(t0)), 524'444,
                1);  // 10 bits at 19067.8 baud
}

// 'a' goes to the shift register and the next sixteen fill the FIFO, so the eighteenth write is
// dropped with a diagnostic. The last byte sent is therefore 'a' + 16, and 20 frames are enough
// for all 17.
TEST_F(UartTest, FifoTakesSixteenBytesBehindTheShiftRegister) {
    init_uart0();
    for (int i = 0; i < 18; ++i) wr(kThr, 'a' + i);
    EXPECT_TRUE(diag.contains("uart0: guest error: THR written while the transmit FIFO is full"));
    clock.advance_to(20 * kFrame);
    uart.sync();
    ASSERT_EQ(sent.size(), 17u);
    EXPECT_EQ(sent.back().byte, 'a' + 16);
}

// 'a' is on the line and 'b' takes the one waiting place, so 'c' is lost.
TEST_F(UartTest, WithoutFifoOneByteWaits) {
    init_uart0();
    wr(kFcr, 0x00);
    send({'a', 'b', 'c'});
    clock.advance_to(5 * kFrame);
    uart.sync();
    EXPECT_EQ(sent.size(), 2u);
}

// FCR bit 2 drops 'b' and 'c', which raises THRE at once. 'a' has already started and finishes
// normally, so TEMT still waits for its end.
TEST_F(UartTest, TransmitFifoResetDropsWaitingBytesNotTheFrameOnTheLine) {
    init_uart0();
    send({'a', 'b', 'c'});
    wr(kFcr, 0x07);
    EXPECT_EQ(rd(kLsr), kThre);
    clock.advance_to(5 * kFrame);
    uart.sync();
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(rd(kLsr), kThre | kTemt);
}

// With TER bit 7 clear the byte stays in the FIFO even though the line is idle, hence THRE 0.
// Setting the bit starts it at that cycle, so its stamp is 3 frames, not 0.
TEST_F(UartTest, TxenClearHoldsBytesUntilSetAgain) {
    init_uart0();
    wr(kTer, 0);
    send({'a'});
    EXPECT_EQ(rd(kLsr), 0u);
    clock.advance_to(3 * kFrame);
    EXPECT_TRUE(sent.empty());
    wr(kTer, 0x80);
    EXPECT_EQ(sent, (std::vector<Sent>{{0, 'a', 3 * kFrame}}));
}

// Pin selection decides only whether the sink sees the byte; shift register timing and LSR do not
// depend on it.
TEST_F(UartTest, NoOutputWhileTxdIsNotSelected) {
    init_uart0();
    pincon.write(kPinSel0, 4, 0);
    send({'a'});
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(rd(kLsr), kThre);  // the frame still takes its time
    EXPECT_TRUE(diag.contains("P0.2 does not select TXD0"));
}

// 'a' started before power went, so it is already in `sent`. 'b' is lost from the FIFO and the
// write of 'c' is ignored; the block comes back with an idle transmitter.
TEST_F(UartTest, UnpoweredBlockReadsZeroIgnoresWritesAndSendsNothing) {
    init_uart0();
    send({'a', 'b'});
    sc.write(kScPconp, 4, 0x042887DE & ~(1u << 3));
    EXPECT_EQ(rd(kLsr), 0u);
    send({'c'});
    clock.advance_to(3 * kFrame);
    uart.sync();
    sc.write(kScPconp, 4, 0x042887DE);
    EXPECT_EQ(sent, (std::vector<Sent>{{0, 'a', 0}}));
    EXPECT_EQ(rd(kLsr), kThre | kTemt);
    EXPECT_TRUE(diag.contains("uart0: guest error: read while unpowered"));
    EXPECT_TRUE(diag.contains("uart0: guest error: written while unpowered"));
}

// Without a bit time the byte cannot start: it waits in the FIFO, keeping THRE and TEMT at 0, and
// line_rate() returns 0 rather than dividing by zero.
TEST_F(UartTest, ZeroDivisorStopsTheTransmitter) {
    init_uart0();
    wr(kLcr, 0x83);
    wr(0x00, 0);
    wr(kLcr, 0x03);
    send({'a'});
    clock.advance_to(100 * kFrame);
    uart.sync();
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(rd(kLsr), 0u);
    EXPECT_EQ(uart.line_rate(), 0.0);
    EXPECT_TRUE(diag.contains("uart0: guest error: divisor latch is 0"));
}

// A refused access returns a false result instead of a value of 0. That covers the modem
// registers, which exist on UART1 only, and offsets that hold no register.
TEST_F(UartTest, Uart0HasNoModemRegistersAndNoRegisterBetweenStrides) {
    EXPECT_FALSE(uart.read(kMcr, 1));
    EXPECT_FALSE(uart.read(kMsr, 1));
    EXPECT_FALSE(uart.write(kMcr, 1, 0));
    EXPECT_FALSE(uart.read(0x01, 1));
    EXPECT_FALSE(uart.read(0x24, 1));
}

class Uart1Test : public UartTest {
protected:
    Uart1Test() : UartTest(1) {}
};

TEST_F(Uart1Test, SendsOnP2_0WithFunction2AndHasModemRegisters) {
    wr(kLcr, 0x03);
    wr(kFcr, 0x01);
    pincon.write(kPinSel4, 4, 0x01);  // function 1: not TXD1
    send({'a'});
    pincon.write(kPinSel4, 4, 0x0A);  // TXD1, RXD1
    // At the reset divisor 1 the unseen 'a' still takes 640 cycles. By 1000 the line is idle
    // again, so 'b' starts at once.
    clock.advance_to(1000);
    send({'b'});
    EXPECT_EQ(sent, (std::vector<Sent>{{1, 'b', 1000}}));
    EXPECT_EQ(rd(kMsr), 0u);
    wr(kMcr, 0x03);
    EXPECT_EQ(rd(kMcr), 0x03u);
}

// For the core's fast-forward: LSR stays as it is while a frame leaves,
// until it ends (THRE and TEMT move then), and for good on an idle line; not
// while OE is set, which its read clears.
TEST_F(UartTest, LsrStaysSteadyUntilTheFrameOnTheLineEnds) {
    init_uart0();
    EXPECT_EQ(uart.read_steady_until(kLsr, 1), kNever);
    send({'A', 'B'});
    clock.advance_by(kFrame / 2);
    EXPECT_EQ(uart.read_steady_until(kLsr, 1), kFrame);
    // 0 means not steady at all: a repeated read could not be replaced by its last value.
    EXPECT_EQ(uart.read_steady_until(kThr, 1), 0u);  // RBR: its read takes a byte
    clock.advance_to(kFrame);
    uart.sync();
    EXPECT_EQ(uart.read_steady_until(kLsr, 1), 2 * kFrame);
}

}  // namespace uart_test
}  // namespace vboard
