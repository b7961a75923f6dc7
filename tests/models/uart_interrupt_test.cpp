// The UART's interrupts as UM10360 describes them: IER's three enables, IIR's
// identification in priority order (line status, receive data and character
// timeout, THRE) and what clears each, the receive trigger levels, the
// character timeout after 3.5 to 4.5 character times, THRE when the transmit
// FIFO empties; the interrupt line (UART0 IRQ 5, UART1 IRQ 6) as the NVIC
// sees it, in virtual time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip/uart_model.h"

namespace vboard {
namespace uart_interrupt_test {

constexpr std::uint32_t kRbr = 0x00, kThr = 0x00, kIer = 0x04, kIir = 0x08, kFcr = 0x08, kLcr = 0x0C;
constexpr std::uint32_t kLsr = 0x14, kPinSel0 = 0x00, kPinSel4 = 0x10;
// IIR with the FIFOs on (bits 7:6): nothing, line status, receive data,
// character timeout, THRE.
constexpr std::uint32_t kNone = 0xC1, kLineStatus = 0xC6, kReceiveData = 0xC4, kTimeout = 0xCC,
                        kThreId = 0xC2;
constexpr std::uint8_t kRbrIe = 0x01, kThreIe = 0x02, kLineStatusIe = 0x04;

// 8N1 at divisor 59 with PCLK = core / 4: a bit is 16 x 59 x 4 cycles.
constexpr Cycles kBit = 3'776;
constexpr Cycles kFrame = 10 * kBit;

struct Edge {
    unsigned irq;
    bool level;
    Cycles at;
    bool operator==(const Edge&) const = default;
};

class UartInterruptTest : public ::testing::Test, private SignalSink {
protected:
    explicit UartInterruptTest(unsigned index = 0)
        : uart(index, clock, diag, sc, pincon, [](unsigned, std::uint8_t, Cycles) {}) {
        clock.set_skip_enabled(false);
        uart.connect(this);
    }

    std::uint32_t rd(std::uint32_t offset) { return uart.read(offset, 1).value(); }
    void wr(std::uint32_t offset, std::uint32_t value) { ASSERT_TRUE(uart.write(offset, 1, value)); }
    // TXD0 and RXD0, 8N1, DLL 59, FIFOs on with the receive trigger `fcr` sets.
    void init(std::uint8_t fcr = 0x07) {
        pincon.write(kPinSel0, 4, 0x50);
        pincon.write(kPinSel4, 4, 0x0A);
        wr(kLcr, 0x83);
        wr(kRbr, 59);  // DLL
        wr(kLcr, 0x03);
        wr(kFcr, fcr);
    }
    void far_end_sends(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) uart.receive(static_cast<std::uint8_t>('a' + i));
    }
    // The clock moved to `t` and the model's due events delivered, as the
    // chip does at its next event.
    void at(Cycles t) {
        clock.advance_to(t);
        uart.sync();
    }
    void run_to_next_event() { at(uart.next_event()); }

    Clock clock;
    Diagnostics diag;
    SystemControl sc{clock, diag};
    PinConnect pincon;
    Uart uart;
    std::vector<Edge> edges;

private:
    void on_signal(Peripheral&, const Signal& s) override {
        if (s.kind == Signal::Kind::Interrupt) edges.push_back({s.irq, s.level, clock.now()});
    }
};

TEST_F(UartInterruptTest, IirShowsTheHighestEnabledSourceAndEachClearsAsTheManualSays) {
    init();
    wr(kThr, 'x');  // leaves at once: the transmit FIFO is empty again
    far_end_sends(17);         // the seventeenth overruns the FIFO
    at(17 * kFrame);
    EXPECT_EQ(rd(kIir), kNone);  // nothing enabled
    EXPECT_TRUE(edges.empty());

    wr(kIer, kRbrIe | kThreIe | kLineStatusIe);
    EXPECT_EQ(edges, (std::vector<Edge>{{5, true, 17 * kFrame}}));
    EXPECT_EQ(rd(kIir), kLineStatus);
    EXPECT_EQ(rd(kIir), kLineStatus);  // an IIR read does not clear it
    EXPECT_EQ(rd(kLsr) & 0x02, 0x02u);  // OE, cleared by this read
    EXPECT_EQ(rd(kIir), kReceiveData);
    for (int i = 0; i < 16; ++i) rd(kRbr);
    EXPECT_EQ(rd(kIir), kThreId);  // shown once: this read clears it
    EXPECT_EQ(rd(kIir), kNone);
    EXPECT_EQ(edges, (std::vector<Edge>{{5, true, 17 * kFrame}, {5, false, 17 * kFrame}}));
}

TEST_F(UartInterruptTest, DisabledSourcesNeitherShowNorRaiseTheLine) {
    init();
    wr(kIer, kThreIe | kLineStatusIe);
    far_end_sends(3);
    at(20 * kFrame);  // data waiting, timed out long ago
    EXPECT_EQ(rd(kIir), kNone);
    EXPECT_EQ(uart.next_event(), kNever);
    EXPECT_TRUE(edges.empty());
    EXPECT_FALSE(uart.interrupt_line());
}

struct TriggerCase {
    std::string name;
    std::uint8_t fcr;
    unsigned level;  // bytes
};

class UartTriggerTest : public UartInterruptTest, public ::testing::WithParamInterface<TriggerCase> {};

TEST_P(UartTriggerTest, ReceiveDataRisesWithTheTriggerLevelsByteAndFallsBelowIt) {
    init(GetParam().fcr);
    wr(kIer, kRbrIe);
    far_end_sends(14);  // back to back: no silence for a timeout
    const unsigned level = GetParam().level;
    while (edges.empty() && uart.next_event() != kNever) run_to_next_event();
    EXPECT_EQ(edges, (std::vector<Edge>{{5, true, level * kFrame}}));
    EXPECT_EQ(rd(kIir), kReceiveData);
    if (level > 1) {
        rd(kRbr);  // one below the level, and the timeout starts again
        EXPECT_EQ(rd(kIir), kNone);
        EXPECT_FALSE(uart.interrupt_line());
    }
}

INSTANTIATE_TEST_SUITE_P(Fcr, UartTriggerTest,
                         ::testing::Values(TriggerCase{"Trigger1", 0x07, 1},
                                           TriggerCase{"Trigger4", 0x47, 4},
                                           TriggerCase{"Trigger8", 0x87, 8},
                                           TriggerCase{"Trigger14", 0xC7, 14}),
                         [](const auto& info) { return info.param.name; });

TEST_F(UartInterruptTest, WithoutFifoEachByteIsReceiveData) {
    init(0x00);
    wr(kIer, kRbrIe);
    far_end_sends(1);
    run_to_next_event();
    EXPECT_EQ(edges, (std::vector<Edge>{{5, true, kFrame}}));
    EXPECT_EQ(rd(kIir), 0x04u);  // no FIFO bits
    rd(kRbr);
    EXPECT_FALSE(uart.interrupt_line());
}

TEST_F(UartInterruptTest, CharacterTimeoutComesAfterThreeAndAHalfToFourAndAHalfSilentCharacters) {
    init(0x87);  // trigger 8: three bytes stay below it
    wr(kIer, kRbrIe);
    far_end_sends(3);
    at(3 * kFrame);
    EXPECT_EQ(rd(kIir), kNone);
    const Cycles timeout = uart.next_event();
    EXPECT_GE(timeout, 3 * kFrame + 7 * kFrame / 2);
    EXPECT_LE(timeout, 3 * kFrame + 9 * kFrame / 2);
    at(timeout - 1);
    EXPECT_EQ(rd(kIir), kNone);
    at(timeout);
    EXPECT_EQ(edges, (std::vector<Edge>{{5, true, timeout}}));
    EXPECT_EQ(rd(kIir), kTimeout);

    // An RBR read is activity: cleared, and the next timeout as far off.
    EXPECT_EQ(rd(kRbr), 'a');
    EXPECT_EQ(rd(kIir), kNone);
    EXPECT_EQ(uart.next_event(), clock.now() + (timeout - 3 * kFrame));
    // So is a byte received.
    at(clock.now() + kFrame);
    uart.receive('d');
    at(clock.now() + kFrame);
    EXPECT_EQ(uart.next_event(), clock.now() + (timeout - 3 * kFrame));
    for (int i = 0; i < 3; ++i) rd(kRbr);
    EXPECT_EQ(uart.next_event(), kNever);  // nothing waits: no timeout
    EXPECT_FALSE(uart.interrupt_line());
}

TEST_F(UartInterruptTest, LineStatusStandsUntilLsrIsRead) {
    init();
    wr(kIer, kLineStatusIe);
    far_end_sends(17);
    at(16 * kFrame);
    EXPECT_TRUE(edges.empty());
    at(17 * kFrame);
    EXPECT_EQ(edges, (std::vector<Edge>{{5, true, 17 * kFrame}}));
    EXPECT_EQ(rd(kIir), kLineStatus);
    rd(kLsr);
    EXPECT_EQ(edges, (std::vector<Edge>{{5, true, 17 * kFrame}, {5, false, 17 * kFrame}}));
}

TEST_F(UartInterruptTest, ThreAfterALoneByteComesOneCharacterLessTheStopBitLater) {
    init();
    wr(kIer, kThreIe);
    at(1000);
    wr(kThr, 'A');  // straight into the shift register
    EXPECT_EQ(rd(kLsr) & 0x20, 0x20u);  // THRE reads 1 at once ...
    EXPECT_EQ(uart.next_event(), 1000 + 9 * kBit);  // ... the interrupt waits
    at(1000 + 9 * kBit - 1);
    EXPECT_EQ(rd(kIir), kNone);
    at(1000 + 9 * kBit);
    EXPECT_EQ(edges, (std::vector<Edge>{{5, true, 1000 + 9 * kBit}}));
    EXPECT_EQ(rd(kIir), kThreId);
    // The IIR read cleared it.
    EXPECT_EQ(edges, (std::vector<Edge>{{5, true, 1000 + 9 * kBit}, {5, false, 1000 + 9 * kBit}}));
}

TEST_F(UartInterruptTest, ThreComesAsTheFifoEmptiesOnceItHeldTwoBytesAndAThrWriteClearsIt) {
    init();
    wr(kIer, kThreIe);
    for (char c : {'A', 'B', 'C'}) wr(kThr, c);  // B and C wait in the FIFO
    at(2 * kFrame - 1);
    EXPECT_TRUE(edges.empty());
    at(2 * kFrame);  // C enters the shift register
    EXPECT_EQ(edges, (std::vector<Edge>{{5, true, 2 * kFrame}}));
    wr(kThr, 'D');
    EXPECT_EQ(rd(kIir), kNone);
    EXPECT_EQ(edges, (std::vector<Edge>{{5, true, 2 * kFrame}, {5, false, 2 * kFrame}}));
}

TEST_F(UartInterruptTest, EnablingThreAfterTheFifoEmptiedInterruptsAtOnceNotOnAFreshReset) {
    init();
    wr(kIer, kThreIe);
    EXPECT_EQ(rd(kIir), kNone);  // the FIFO has not emptied since reset
    wr(kIer, 0);
    wr(kThr, 'A');
    at(kFrame);
    EXPECT_EQ(rd(kIir), kNone);
    wr(kIer, kThreIe);
    EXPECT_EQ(edges, (std::vector<Edge>{{5, true, kFrame}}));
}

TEST_F(UartInterruptTest, TransmitFifoResetEmptiesItAndSetsThre) {
    init();
    wr(kIer, kThreIe);
    for (char c : {'A', 'B', 'C'}) wr(kThr, c);
    at(100);
    wr(kFcr, 0x05);  // FIFOs on, transmit FIFO reset
    EXPECT_EQ(edges, (std::vector<Edge>{{5, true, 100}}));
}

TEST_F(UartInterruptTest, ResetLowersTheLine) {
    init();
    wr(kIer, kRbrIe);
    far_end_sends(1);
    run_to_next_event();
    ASSERT_TRUE(uart.interrupt_line());
    uart.reset();
    EXPECT_EQ(edges, (std::vector<Edge>{{5, true, kFrame}, {5, false, kFrame}}));
    EXPECT_EQ(rd(kIer), 0u);
    EXPECT_EQ(rd(kIir), 0x01u);
}

TEST_F(UartInterruptTest, LsrReadsMakeNoStatusSkipWhileTheInterruptTheyWouldWaitForIsEnabled) {
    init();
    clock.set_skip_enabled(true);
    wr(kIer, kRbrIe | kThreIe);
    for (char c : {'A', 'B'}) wr(kThr, c);
    rd(kLsr);  // THRE 0: a handler looking, not a poll waiting
    rd(kLsr);  // nor a poll for DR
    EXPECT_EQ(clock.now(), 0u);
    wr(kIer, 0);
    rd(kLsr);
    EXPECT_EQ(clock.now(), kFrame);  // polled: skips to THRE
}

class Uart1InterruptTest : public UartInterruptTest {
protected:
    Uart1InterruptTest() : UartInterruptTest(1) {}
};

TEST_F(Uart1InterruptTest, RaisesIrq6) {
    init();
    wr(kIer, kRbrIe);
    far_end_sends(1);
    run_to_next_event();
    EXPECT_EQ(edges, (std::vector<Edge>{{6, true, kFrame}}));
}

}  // namespace uart_interrupt_test
}  // namespace vboard
