// PWM1 on its own: the counter from the clock (PCLK / (PR + 1)), the matches
// with MCR's interrupt, reset and stop, IR and the interrupt line, the
// single-edge outputs' duty on P2.0-P2.5, LER's latching of new match values
// at the next period, the edges as pin levels, and PCONP's power bit.
#include "chip/pwm_model.h"

#include <gtest/gtest.h>

#include <vector>

#include "chip/sc_model.h"

namespace vboard {
namespace pwm_test {

constexpr std::uint32_t kIr = 0x00, kTcr = 0x04, kTc = 0x08, kPr = 0x0C, kPc = 0x10, kMcr = 0x14;
constexpr std::uint32_t kMr0 = 0x18, kMr3 = 0x24, kPcr = 0x4C, kLer = 0x50;
constexpr std::uint32_t kTcrEnable = 1, kTcrPwm = 8;
constexpr std::uint32_t kPinSel4 = 0x10, kP22Pwm = 1u << 4;  // P2.2 function 01: PWM1.3
constexpr std::uint32_t kPcrEna3 = 1u << 11;
// Reset PCLKSEL0: PCLK is core / 4, so with PR 0 the counter counts every 4 cycles.
constexpr Cycles kCount = 4;

struct Recorded : SignalSink {
    void on_signal(Peripheral&, const Signal& s) override { signals.push_back(s); }
    std::vector<Signal> of(Signal::Kind kind) const {
        std::vector<Signal> out;
        for (const Signal& s : signals)
            if (s.kind == kind) out.push_back(s);
        return out;
    }
    std::vector<Signal> signals;
};

class PwmTest : public ::testing::Test {
protected:
    PwmTest() { pwm.connect(&recorded); }
    std::uint32_t rd(std::uint32_t offset) { return pwm.read(offset, 4).value(); }
    void wr(std::uint32_t offset, std::uint32_t value) { ASSERT_TRUE(pwm.write(offset, 4, value)); }
    void at(Cycles t) {
        clock.advance_to(t);
        pwm.sync();
    }
    // PWM1.3 on P2.2 (LED4 on the board), a period of MR0 + 1 = 100 counts.
    void start_pwm3(std::uint32_t mr3) {
        pincon.write(kPinSel4, 4, kP22Pwm);
        pwm.pins_changed();
        wr(kPcr, kPcrEna3);
        wr(kMr0, 99);
        wr(kMr3, mr3);
        wr(kMcr, 2);  // reset on MR0
        wr(kTcr, kTcrEnable | kTcrPwm);
    }

    Clock clock;
    Diagnostics diag;
    SystemControl sc{clock, diag};
    PinConnect pincon;
    Pwm pwm{clock, diag, sc, pincon};
    Recorded recorded;
};

TEST_F(PwmTest, CounterCountsPclkOverPrescalePlusOne) {
    wr(kPr, 2);
    wr(kTcr, kTcrEnable);
    clock.advance_to(10 * 3 * kCount + 2 * kCount);
    EXPECT_EQ(rd(kTc), 10u);
    EXPECT_EQ(rd(kPc), 2u);
    wr(kTcr, 2);  // counter reset: held at 0
    clock.advance_by(1000);
    EXPECT_EQ(rd(kTc), 0u);
    EXPECT_EQ(rd(kPc), 0u);
}

TEST_F(PwmTest, PclkselBits13And12SetThePeripheralClock) {
    sc.write(0x1A8, 4, 1u << 12);  // PCLKSEL0: PWM1 at the core clock
    pwm.clock_changed();
    wr(kTcr, kTcrEnable);
    clock.advance_to(57);
    EXPECT_EQ(rd(kTc), 57u);
}

TEST_F(PwmTest, MatchWithInterruptAndResetRepeatsEveryMr0PlusOneCounts) {
    wr(kMr0, 9);
    wr(kMcr, 3);  // interrupt and reset on MR0
    wr(kTcr, kTcrEnable);
    EXPECT_EQ(pwm.next_event(), 9 * kCount);  // TC becomes 9
    at(9 * kCount);
    EXPECT_EQ(rd(kIr), 1u);
    ASSERT_EQ(recorded.of(Signal::Kind::Interrupt).size(), 1u);
    EXPECT_EQ(recorded.of(Signal::Kind::Interrupt)[0].irq, 9);
    EXPECT_TRUE(recorded.of(Signal::Kind::Interrupt)[0].level);
    clock.advance_to(10 * kCount);
    EXPECT_EQ(rd(kTc), 0u);
    wr(kIr, 1);  // write one to clear
    EXPECT_EQ(rd(kIr), 0u);
    EXPECT_FALSE(recorded.of(Signal::Kind::Interrupt).back().level);
    EXPECT_EQ(pwm.next_event(), 19 * kCount);
}

TEST_F(PwmTest, StopOnMatchClearsTheCounterEnable) {
    wr(0x1C, 5);        // MR1
    wr(kMcr, 4u << 3);  // stop on MR1
    wr(kTcr, kTcrEnable);
    clock.advance_to(100 * kCount);
    EXPECT_EQ(rd(kTc), 5u);
    EXPECT_EQ(rd(kTcr), 0u);
}

struct DutyCase {
    const char* name;
    std::uint32_t mr3;
    double duty;
};

class PwmDuty : public PwmTest, public ::testing::WithParamInterface<DutyCase> {};

TEST_P(PwmDuty, SingleEdgeOutputIsHighForMr3OfMr0PlusOneCounts) {
    start_pwm3(GetParam().mr3);
    EXPECT_EQ(pwm.duty(3), GetParam().duty);
    const auto duties = recorded.of(Signal::Kind::PinDuty);
    ASSERT_FALSE(duties.empty());
    EXPECT_EQ(duties.back().port, 2);
    EXPECT_EQ(duties.back().pin, 2);
    EXPECT_TRUE(duties.back().driven);
    EXPECT_EQ(duties.back().duty, GetParam().duty);
}

INSTANTIATE_TEST_SUITE_P(Mr3, PwmDuty,
                         ::testing::Values(DutyCase{"Quarter", 25, 0.25}, DutyCase{"Zero", 0, 0.0},
                                           DutyCase{"AllButOneCount", 99, 0.99},
                                           DutyCase{"PastThePeriod", 100, 1.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PwmTest, PinCarriesNoDutyWithoutPinsel4OrPwmena) {
    wr(kPcr, kPcrEna3);
    wr(kMr0, 99);
    wr(kMr3, 25);
    wr(kTcr, kTcrEnable | kTcrPwm);
    EXPECT_EQ(pwm.duty(3), std::nullopt) << "P2.2 is still GPIO";
    pincon.write(kPinSel4, 4, kP22Pwm);
    pwm.pins_changed();
    ASSERT_TRUE(pwm.duty(3));
    wr(kPcr, 0);
    EXPECT_EQ(pwm.duty(3), std::nullopt);
    EXPECT_FALSE(recorded.of(Signal::Kind::PinDuty).back().driven);
}

TEST_F(PwmTest, NewMatchValueWaitsForLerAndTheNextPeriod) {
    start_pwm3(25);
    wr(kMr3, 50);  // PWM mode: held
    EXPECT_EQ(pwm.duty(3), 0.25);
    at(150 * kCount);
    EXPECT_EQ(pwm.duty(3), 0.25) << "without its LER bit";
    wr(kLer, 1u << 3);
    EXPECT_EQ(pwm.next_event(), 200 * kCount);  // TC back to 0
    at(200 * kCount - 1);
    EXPECT_EQ(pwm.duty(3), 0.25);
    at(200 * kCount);
    EXPECT_EQ(pwm.duty(3), 0.5);
    EXPECT_EQ(recorded.of(Signal::Kind::PinDuty).back().duty, 0.5);
    EXPECT_EQ(rd(kLer), 0u);
}

TEST_F(PwmTest, EdgeSignalsGiveThePinsLevelAtEachEdge) {
    pwm.set_edge_signals(true);
    start_pwm3(25);
    ASSERT_FALSE(recorded.of(Signal::Kind::PinLevel).empty());
    EXPECT_TRUE(recorded.of(Signal::Kind::PinLevel).back().level) << "high from the period's start";
    recorded.signals.clear();
    std::vector<std::pair<Cycles, bool>> edges;
    for (int i = 0; i < 4; ++i) {
        at(pwm.next_event());
        for (const Signal& s : recorded.of(Signal::Kind::PinLevel)) edges.emplace_back(clock.now(), s.level);
        recorded.signals.clear();
    }
    // Low once TC reaches 25, high again from TC 0 of each period.
    const std::vector<std::pair<Cycles, bool>> expected = {
        {25 * kCount, false}, {100 * kCount, true}, {125 * kCount, false}, {200 * kCount, true}};
    EXPECT_EQ(edges, expected);
}

TEST_F(PwmTest, UnpoweredBlockReadsZeroAndIgnoresWrites) {
    wr(kMr0, 7);
    sc.write(0x0C4, 4, 0x042887DE & ~(1u << 6));  // PCONP: PWM1 off
    pwm.clock_changed();
    EXPECT_EQ(rd(kMr0), 0u);
    wr(kMr0, 9);
    sc.write(0x0C4, 4, 0x042887DE);
    EXPECT_EQ(rd(kMr0), 7u);
    EXPECT_TRUE(diag.contains("pwm1: guest error: write while unpowered"));
}

}  // namespace pwm_test
}  // namespace vboard
