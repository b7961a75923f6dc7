#include "chip/timer_model.h"

#include <gtest/gtest.h>

#include <vector>

namespace vboard {
namespace timer_test {

constexpr std::uint32_t kIr = 0x00, kTcr = 0x04, kTc = 0x08, kPr = 0x0C, kPc = 0x10, kMcr = 0x14, kMr0 = 0x18,
                        kMr1 = 0x1C, kCr0 = 0x2C, kEmr = 0x3C, kCtcr = 0x70;
// MCR's bits for MRn: interrupt 3n, reset 3n + 1, stop 3n + 2.
constexpr std::uint32_t mr_interrupt(unsigned n) { return 1u << (3 * n); }
constexpr std::uint32_t mr_reset(unsigned n) { return 2u << (3 * n); }
constexpr std::uint32_t mr_stop(unsigned n) { return 4u << (3 * n); }
// EMR's EMCn field (bits 5:4 for MR0): 1 clear, 2 set, 3 toggle EMn.
constexpr std::uint32_t emc(unsigned n, std::uint32_t action) { return action << (4 + 2 * n); }
constexpr std::uint32_t kPconp = 0x0C4, kPconpReset = 0x042887DE, kPclkSel0 = 0x1A8;

struct Lines : SignalSink {
    void on_signal(Peripheral&, const Signal& s) override {
        if (s.kind == Signal::Kind::Interrupt) changes.push_back({s.irq, s.level});
    }
    std::vector<std::pair<unsigned, bool>> changes;
};

class TimerTest : public ::testing::Test {
protected:
    explicit TimerTest(unsigned index = 0) : timer(index, clock, diag, sc) { timer.connect(&lines); }
    std::uint32_t rd(std::uint32_t offset) { return timer.read(offset, 4).value(); }
    void wr(std::uint32_t offset, std::uint32_t value) { ASSERT_TRUE(timer.write(offset, 4, value)); }
    void at(Cycles t) {
        clock.advance_to(t);
        timer.sync();
    }

    Clock clock;  // PCLK is core / 4 at reset: one timer clock every 4 cycles
    Diagnostics diag;
    SystemControl sc{clock, diag};
    Lines lines;
    Timer timer;
};

// The manual's timer cycle with PR = 2 and MR0 = 6: TC counts every third
// PCLK, stays at 6 for one count, and the match acts as that count ends.
TEST_F(TimerTest, PrescaledMatchInterruptsAndResetsAfterMrPlusOneCounts) {
    wr(kPr, 2);
    wr(kMr0, 6);
    wr(kMcr, mr_interrupt(0) | mr_reset(0));
    wr(kTcr, 1);
    constexpr Cycles count = 3 * 4;  // (PR + 1) PCLKs of 4 cycles
    const std::pair<Cycles, std::uint32_t> tc[] = {{count - 1, 0}, {count, 1}, {6 * count, 6}, {7 * count - 1, 6}};
    for (auto [t, value] : tc) {
        clock.advance_to(t);
        EXPECT_EQ(rd(kTc), value) << "at cycle " << t;
    }
    EXPECT_EQ(rd(kIr), 0u);
    EXPECT_EQ(timer.next_event(), 7 * count);
    clock.advance_to(7 * count);
    EXPECT_EQ(rd(kTc), 0u);
    EXPECT_EQ(rd(kIr), 1u);
    EXPECT_EQ(lines.changes, (std::vector<std::pair<unsigned, bool>>{{1, true}}));
    wr(kIr, 1);  // write one to clear
    EXPECT_EQ(rd(kIr), 0u);
    EXPECT_EQ(lines.changes.back(), (std::pair<unsigned, bool>{1, false}));
    EXPECT_EQ(timer.next_event(), 14 * count);
}

TEST_F(TimerTest, StopMatchHoldsTcAndClearsTheEnable) {
    wr(kPr, 2);
    wr(kMr0, 6);
    wr(kMcr, mr_interrupt(0) | mr_stop(0));
    wr(kTcr, 1);
    at(100 * 12);
    EXPECT_EQ(rd(kTc), 6u);
    EXPECT_EQ(rd(kPc), 0u);
    EXPECT_EQ(rd(kTcr), 0u);
    EXPECT_EQ(rd(kIr), 1u);
    EXPECT_EQ(timer.next_event(), kNever);
}

TEST_F(TimerTest, MatchWithoutResetLetsTcCountOn) {
    wr(kMr0, 5);
    wr(kMr1, 9);
    wr(kMcr, mr_interrupt(0) | mr_interrupt(1) | mr_reset(1));
    wr(kTcr, 1);
    EXPECT_EQ(timer.next_event(), 6 * 4u);
    at(8 * 4);
    EXPECT_EQ(rd(kTc), 8u);
    EXPECT_EQ(rd(kIr), 0b01u);
    // IR bit 0 is set: the next event is MR1's, at the end of count 9.
    EXPECT_EQ(timer.next_event(), 10 * 4u);
    at(10 * 4);
    EXPECT_EQ(rd(kTc), 0u);
    EXPECT_EQ(rd(kIr), 0b11u);
}

TEST_F(TimerTest, ResetBitHoldsTheCountersAtZero) {
    wr(kTcr, 1);
    at(400);
    EXPECT_EQ(rd(kTc), 100u);
    wr(kTcr, 3);
    at(800);
    EXPECT_EQ(rd(kTc), 0u);
    EXPECT_EQ(rd(kPc), 0u);
    wr(kTcr, 1);
    at(1200);
    EXPECT_EQ(rd(kTc), 100u);
}

// EMR's action on each match, over many periods taken at once: toggling 10^6
// + 1 times leaves EM0 set, setting and clearing leave their level.
TEST_F(TimerTest, MatchOutputsFollowEmrOverManyPeriods) {
    wr(kMr0, 9);
    wr(kMr1, 3);
    wr(kMcr, mr_reset(0));
    wr(kEmr, emc(0, 3) | emc(1, 2) | 0b10);  // toggle EM0; set EM1, already 1
    wr(kTcr, 1);
    constexpr Cycles period = 10 * 4;
    at(1'000'001 * period);
    EXPECT_EQ(rd(kEmr) & 0xF, 0b11u);
    EXPECT_EQ(rd(kTc), 0u);
    at(1'000'002 * period + 5 * 4);
    EXPECT_EQ(rd(kEmr) & 0xF, 0b10u);
    EXPECT_EQ(rd(kTc), 5u);
    wr(kEmr, emc(0, 3) | emc(1, 1) | 0b10);  // from now on clear EM1 on MR1
    at(1'000'003 * period + 5 * 4);  // past MR0's reset (EM0 toggles) and MR1
    EXPECT_EQ(rd(kEmr) & 0xF, 0b01u);
    EXPECT_EQ(rd(kIr), 0u);  // no MCR interrupt bit: no flag
    EXPECT_EQ(timer.next_event(), kNever);
}

TEST_F(TimerTest, PclkSelOneCountsTheCoreClock) {
    sc.write(kPclkSel0, 4, 1u << 2);  // TIMER0 bits 3:2 = 01: CCLK
    wr(kTcr, 1);
    at(1000);
    EXPECT_EQ(rd(kTc), 1000u);
}

TEST_F(TimerTest, CounterModeAndCaptureSayTheyAreNotOnThisBoard) {
    wr(kCtcr, 1);
    wr(kTcr, 1);
    at(400);
    EXPECT_EQ(rd(kTc), 0u);
    EXPECT_TRUE(diag.contains("timer0: not modelled: counter mode"));
    wr(0x28, 0b101);  // CCR: capture on CAP0.0 rising edge, interrupt
    EXPECT_TRUE(diag.contains("timer0: not modelled: capture"));
    EXPECT_EQ(rd(kCr0), 0u);
}

class Timer2Test : public TimerTest {
protected:
    Timer2Test() : TimerTest(2) {}
};

TEST_F(Timer2Test, UnpoweredAtResetReadsZeroUntilPconpTurnsItOn) {
    EXPECT_EQ(timer.irq(), 3u);
    wr(kTcr, 1);
    EXPECT_EQ(rd(kTcr), 0u);
    EXPECT_TRUE(diag.contains("timer2: guest error: written while unpowered (PCONP bit 22 is 0)"));
    sc.write(kPconp, 4, kPconpReset | 1u << 22);
    wr(kTcr, 1);
    at(clock.now() + 40);
    EXPECT_EQ(rd(kTcr), 1u);
    EXPECT_EQ(rd(kTc), 10u);
}

// Saved between two matches, with the prescaler part-way through a count and
// an interrupt already flagged, a timer loaded afresh goes on as the first.
TEST_F(TimerTest, LoadedMidPeriodGoesOnAsTheSavedOne) {
    wr(kPr, 2);
    wr(kMr0, 6);
    wr(kMr1, 3);
    wr(kMcr, mr_interrupt(0) | mr_reset(0) | mr_interrupt(1));
    wr(kEmr, emc(0, 3));
    wr(kTcr, 1);
    constexpr Cycles count = 3 * 4;
    at(7 * count + 4 * count + 5);  // after MR0's first match, past MR1's second, mid-prescale

    StateWriter w;
    clock.save(w);
    sc.save(w);
    timer.save(w);
    Clock clock2;
    Diagnostics diag2;
    SystemControl sc2{clock2, diag2};
    Timer loaded(0, clock2, diag2, sc2);
    StateReader r(w.bytes(), "state");
    clock2.load(r);
    sc2.load(r);
    loaded.load(r);
    EXPECT_TRUE(r.done());

    for (const Cycles t : {Cycles{12 * count}, Cycles{14 * count}, Cycles{30 * count + 7}}) {
        at(t);
        clock2.advance_to(t);
        loaded.sync();
        for (const std::uint32_t reg : {kIr, kTc, kPc, kEmr})
            EXPECT_EQ(loaded.read(reg, 4).value(), rd(reg)) << "register " << reg << " at cycle " << t;
    }
    EXPECT_EQ(rd(kIr), 3u);  // both matches flagged, never cleared
}

}  // namespace timer_test
}  // namespace vboard
