// The ADC's burst mode and its interrupt as UM10360 describes them: the
// selected channels converted in turn from the lowest, 65 ADC clocks each
// without a gap, until BURST is cleared (the conversion under way completes);
// DONE and OVERRUN in ADDRn, ADGDR and ADSTAT; ADINT from ADINTEN's channel
// bits and ADGINTEN as the level of IRQ 22.
#include <gtest/gtest.h>

#include <vector>

#include "chip/adc_model.h"

namespace vboard {
namespace adc_burst_test {

constexpr std::uint32_t kAdcr = 0x00, kAdgdr = 0x04, kAdinten = 0x0C, kAdstat = 0x30;
constexpr std::uint32_t kDone = 1u << 31, kOverrun = 1u << 30;
constexpr std::uint32_t addr(unsigned n) { return 0x10 + 4 * n; }
// SEL AD0.0, AD0.2 and AD0.5, CLKDIV 17, BURST, PDN, START 000.
constexpr std::uint32_t kBurst025 = 0x0021'1125;
// 65 ADC clocks of 18 PCLK cycles, PCLK = core / 4.
constexpr Cycles kConversion = 65 * 18 * 4;

struct Edge {
    bool level;
    Cycles at;
    bool operator==(const Edge&) const = default;
};

class AdcBurstTest : public ::testing::Test, private SignalSink {
protected:
    AdcBurstTest() {
        clock.set_skip_enabled(false);
        sc.write(0x0C4, 4, 0x042887DE | 1u << 12);  // PCONP: power the ADC
        pincon.write(0x04, 4, 0x00040000);          // PINSEL1: AD0.2 on P0.25
        adc.connect(this);
    }
    std::uint32_t rd(std::uint32_t offset) { return adc.read(offset, 4).value(); }
    void wr(std::uint32_t offset, std::uint32_t value) { ASSERT_TRUE(adc.write(offset, 4, value)); }
    void at(Cycles t) {
        clock.advance_to(t);
        adc.sync();
    }
    static std::uint32_t code_of(std::uint32_t result) { return result >> 4 & 0xFFF; }

    Clock clock;
    Diagnostics diag;
    SystemControl sc{clock, diag};
    PinConnect pincon;
    Adc adc{clock, diag, sc, pincon};
    std::vector<Edge> edges;

private:
    void on_signal(Peripheral&, const Signal& s) override {
        if (s.kind != Signal::Kind::Interrupt) return;
        EXPECT_EQ(s.irq, 22u);
        edges.push_back({s.level, clock.now()});
    }
};

TEST_F(AdcBurstTest, ConvertsTheSelectedChannelsInTurnFromTheLowestWithoutAGap) {
    adc.queue_codes(0, {10, 11});
    adc.queue_codes(2, {20, 21});
    adc.queue_codes(5, {50, 51});
    wr(kAdcr, kBurst025);
    at(kConversion - 1);
    EXPECT_EQ(rd(kAdstat) & 0xFF, 0u);
    at(kConversion);
    EXPECT_EQ(rd(kAdgdr), kDone | 0u << 24 | 10u << 4);
    at(2 * kConversion);
    EXPECT_EQ(rd(kAdgdr), kDone | 2u << 24 | 20u << 4);
    at(3 * kConversion);
    EXPECT_EQ(rd(kAdstat) & 0xFFFF, 0x0025u);
    EXPECT_EQ(rd(addr(0)), kDone | 10u << 4);
    EXPECT_EQ(rd(kAdgdr), kDone | 5u << 24 | 50u << 4);
    at(5 * kConversion);  // round two: AD0.0 was read, AD0.2 was not
    EXPECT_EQ(rd(addr(0)), kDone | 11u << 4);
    EXPECT_EQ(rd(addr(2)), kDone | kOverrun | 21u << 4);
    EXPECT_EQ(rd(addr(5)), kDone | 50u << 4);  // its second is not done yet
    EXPECT_EQ(adc.conversions(), 5u);
}

TEST_F(AdcBurstTest, ABurstNobodyLookedAtForLongCountsEveryConversion) {
    adc.set_volts(2, 1.65);
    adc.queue_codes(2, {7, 7, 7});
    wr(kAdcr, kBurst025);
    at(3000 * kConversion);  // a thousand rounds, the last ending on AD0.5
    EXPECT_EQ(adc.conversions(), 3000u);
    EXPECT_EQ(rd(kAdstat) & 0xFFFF, 0x2525u);  // every DONE and OVERRUN
    EXPECT_EQ(rd(addr(2)), kDone | kOverrun | 2048u << 4);  // queued codes long used
    EXPECT_EQ(rd(kAdgdr) >> 24 & 7, 5u);
    at(3001 * kConversion);
    EXPECT_EQ(rd(kAdgdr), kDone | 0u << 24);  // AD0.0's pin is not selected: 0 V
}

TEST_F(AdcBurstTest, ClearingBurstLetsTheConversionUnderWayComplete) {
    wr(kAdcr, kBurst025);
    at(kConversion + kConversion / 2);
    wr(kAdcr, kBurst025 & ~(1u << 16));
    EXPECT_EQ(adc.next_event(), 2 * kConversion);
    at(2 * kConversion);
    EXPECT_EQ(rd(kAdstat) & 0xFF, 0x05u);  // AD0.2 completed, AD0.5 never started
    EXPECT_EQ(adc.next_event(), kNever);
    at(10 * kConversion);
    EXPECT_EQ(adc.conversions(), 2u);
}

TEST_F(AdcBurstTest, PollOfAChannelsDoneSkipsToThatChannelsCompletion) {
    clock.set_skip_enabled(true);
    wr(kAdcr, kBurst025);
    EXPECT_EQ(rd(addr(5)) & kDone, kDone);
    EXPECT_EQ(clock.now(), 3 * kConversion);
    EXPECT_EQ(rd(addr(1)), 0u);  // not selected: nothing to wait for
    EXPECT_EQ(clock.now(), 3 * kConversion);
}

TEST_F(AdcBurstTest, ChannelInterruptRisesWithItsDoneAndFallsWhenItsResultIsRead) {
    wr(kAdinten, 0x04);  // AD0.2 alone, ADGINTEN off
    wr(kAdcr, kBurst025);
    while (edges.empty() && adc.next_event() != kNever) at(adc.next_event());
    ASSERT_EQ(edges, (std::vector<Edge>{{true, 2 * kConversion}}));
    EXPECT_EQ(rd(kAdstat) >> 16, 1u);  // ADINT
    EXPECT_EQ(adc.next_event(), kNever);  // the line is high: nothing it waits for
    at(2 * kConversion + 100);
    rd(addr(2));
    EXPECT_EQ(edges.back(), (Edge{false, 2 * kConversion + 100}));
    EXPECT_EQ(adc.next_event(), 3 * kConversion);
    while (edges.size() < 3 && adc.next_event() != kNever) at(adc.next_event());
    EXPECT_EQ(edges.back(), (Edge{true, 5 * kConversion}));
}

TEST_F(AdcBurstTest, GlobalDoneInterruptsUnderAdgintenUntilAdgdrIsReadOrAdcrWritten) {
    constexpr std::uint32_t kStartChannel2 = 0x0120'1104;
    wr(kAdcr, kStartChannel2);  // ADINTEN at reset: ADGINTEN
    at(kConversion);
    ASSERT_EQ(edges, (std::vector<Edge>{{true, kConversion}}));
    rd(kAdgdr);
    EXPECT_EQ(edges.back(), (Edge{false, kConversion}));
    wr(kAdcr, kStartChannel2);
    at(2 * kConversion);
    wr(kAdcr, 0x0020'1104);  // no START: ADGDR's DONE cleared
    EXPECT_EQ(edges, (std::vector<Edge>{{true, kConversion}, {false, kConversion},
                                        {true, 2 * kConversion}, {false, 2 * kConversion}}));
    wr(kAdinten, 0);
    wr(kAdcr, kBurst025);
    EXPECT_EQ(adc.next_event(), kNever);  // nothing enabled: the burst needs no event
    at(10 * kConversion);
    EXPECT_EQ(edges.size(), 4u);
    EXPECT_FALSE(adc.interrupt_line());
}

}  // namespace adc_burst_test
}  // namespace vboard
