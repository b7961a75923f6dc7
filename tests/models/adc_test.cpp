#include "chip/adc_model.h"

#include <gtest/gtest.h>

#include "chip_setup.h"

namespace vboard {
namespace adc_test {

constexpr std::uint32_t kAdcr = 0x00, kAdgdr = 0x04, kAdinten = 0x0C, kAddr0 = 0x10;
constexpr std::uint32_t kAddr2 = 0x18, kAdstat = 0x30;
constexpr std::uint32_t kDone = 1u << 31, kOverrun = 1u << 30;
// The firmware's set-up: channel 2, CLKDIV 17, PDN, START now.
constexpr std::uint32_t kStartChannel2 = 0x01201104;
// 65 ADC clocks of 18 PCLK cycles, PCLK = core / 4.
constexpr Cycles kConversion = 65 * 18 * 4;

class AdcTest : public ::testing::Test {
protected:
    AdcTest() {
        clock.set_skip_enabled(false);
        sc.write(0x0C4, 4, 0x042887DE | 1u << 12);  // PCONP: power the ADC
        pincon.write(0x04, 4, 0x00040000);          // PINSEL1: AD0.2 on P0.25
    }
    std::uint32_t rd(std::uint32_t offset) { return adc.read(offset, 4).value(); }
    void wr(std::uint32_t offset, std::uint32_t value) { ASSERT_TRUE(adc.write(offset, 4, value)); }
    // One software-started conversion of channel 2, run to its end.
    void convert() {
        wr(kAdcr, kStartChannel2);
        clock.advance_by(kConversion);
        adc.sync();
    }
    static std::uint32_t code_of(std::uint32_t result) { return result >> 4 & 0xFFF; }

    Clock clock;
    Diagnostics diag;
    SystemControl sc{clock, diag};
    PinConnect pincon;
    Adc adc{clock, diag, sc, pincon};
};

TEST_F(AdcTest, ResetValues) {
    EXPECT_EQ(rd(kAdcr), 0x00000001u);
    EXPECT_EQ(rd(kAdinten), 0x100u);
    EXPECT_EQ(rd(kAdstat), 0u);
    EXPECT_EQ(rd(kAddr2), 0u);
    EXPECT_EQ(adc.next_event(), kNever);
}

TEST_F(AdcTest, ConversionTakes65AdcClocksAndSetsDoneInEveryView) {
    adc.set_volts(2, 1.65);
    wr(kAdcr, kStartChannel2);
    EXPECT_EQ(adc.next_event(), kConversion);
    clock.advance_to(kConversion - 1);
    EXPECT_EQ(rd(kAdstat), 0u);
    clock.advance_to(kConversion);
    EXPECT_EQ(rd(kAdstat), 0x10004u);  // DONE2 and ADINT (ADGDR's DONE enabled)
    EXPECT_EQ(rd(kAddr2), kDone | 2048u << 4);
    EXPECT_EQ(rd(kAdstat), 0x10000u);  // ADDR2 read: only ADGDR's DONE is left
    EXPECT_EQ(rd(kAdgdr), kDone | 2u << 24 | 2048u << 4);
    EXPECT_EQ(rd(kAdstat), 0u);
    EXPECT_EQ(rd(kAdgdr), 2u << 24 | 2048u << 4);
    EXPECT_EQ(adc.conversions(), 1u);
}

TEST_F(AdcTest, CodeIsFloorOfVoltsOverReferenceClipped) {
    const std::pair<double, std::uint16_t> cases[] = {
        {0.0, 0},     {-0.5, 0},   {0.0008, 0},   {0.001, 1},  {1.0, 1241},
        {1.65, 2048}, {3.2, 3971}, {3.299, 4094}, {3.3, 4095}, {5.0, 4095},
    };
    for (auto [volts, code] : cases) EXPECT_EQ(Adc::code_for(volts), code) << volts << " V";
}

TEST_F(AdcTest, ConversionAt72MHzTakes65Microseconds) {
    run_core_at_72mhz(sc, clock);
    const Cycles t0 = clock.now();
    wr(kAdcr, kStartChannel2);
    EXPECT_EQ(clock.ns_at(adc.next_event()) - clock.ns_at(t0), 65'000u);
}

TEST_F(AdcTest, ChannelWhosePinIsNotSelectedConvertsAsZeroVolts) {
    adc.set_volts(2, 1.0);
    pincon.write(0x04, 4, 0x00200000);  // P0.25 back to GPIO, AOUT on P0.26
    convert();
    EXPECT_EQ(rd(kAddr2), kDone);
}

TEST_F(AdcTest, SeveralChannelsSelectedConvertTheLowestAndWarn) {
    // An AdcInit that ORs channel 2 into the reset value: SEL 0x01 | 0x04.
    adc.set_volts(2, 1.0);
    wr(kAdcr, 0x00000001 | kStartChannel2);
    clock.advance_by(kConversion);
    EXPECT_EQ(rd(kAdstat) & 0xFF, 0x01u);
    EXPECT_EQ(rd(kAddr2), 0u);
    EXPECT_TRUE(diag.contains(
        "adc: guest error: more than one channel selected in software mode; converting the "
        "lowest, AD0.0"));
}

TEST_F(AdcTest, QueuedCodesComeOutInOrderThenTheVoltageAgain) {
    adc.set_volts(2, 3.3);
    adc.queue_codes(2, {1, 8});
    wr(kAdcr, kStartChannel2);
    clock.advance_by(100);
    wr(kAdcr, kStartChannel2);  // abandons the first: it takes no code
    std::vector<std::uint32_t> codes;
    for (int i = 0; i < 3; ++i) {
        clock.advance_by(kConversion);
        codes.push_back(code_of(rd(kAddr2)));
        wr(kAdcr, kStartChannel2);
    }
    EXPECT_EQ(codes, (std::vector<std::uint32_t>{1, 8, 4095}));
    EXPECT_EQ(adc.conversions(), 3u);
}

TEST_F(AdcTest, UnreadResultOverwrittenSetsOverrun) {
    convert();
    convert();
    EXPECT_EQ(rd(kAdstat) & 0xFFFF, 0x0404u);
    EXPECT_EQ(rd(kAddr2) & (kDone | kOverrun), kDone | kOverrun);
    EXPECT_EQ(rd(kAdstat), 0x10000u);  // ADDR2's flags cleared; ADGDR's DONE stands
    // The second start cleared ADGDR's DONE, so its result lost nothing there.
    EXPECT_EQ(rd(kAdgdr) & (kDone | kOverrun), kDone);
}

TEST_F(AdcTest, WritingAdcrClearsGlobalDoneAndRestartsAConversion) {
    convert();
    clock.advance_by(1000);
    const Cycles restart = clock.now() + 500;
    wr(kAdcr, kStartChannel2);
    EXPECT_EQ(rd(kAdgdr) & kDone, 0u);
    EXPECT_EQ(rd(kAddr2) & kDone, kDone);  // ADDRn's DONE clears only by reading it
    clock.advance_to(restart);
    wr(kAdcr, kStartChannel2);
    EXPECT_EQ(adc.next_event(), restart + kConversion);
    wr(kAdcr, kStartChannel2 & ~(1u << 24));  // no START: abandons, starts nothing
    EXPECT_EQ(adc.next_event(), kNever);
    EXPECT_EQ(adc.conversions(), 1u);
}

TEST_F(AdcTest, PollSkipsToCompletionOnlyWhileTheAwaitedDoneIsZero) {
    clock.set_skip_enabled(true);
    // The firmware's sample: start, wait, start again, wait, read ADDR2.
    wr(kAdcr, kStartChannel2);
    EXPECT_EQ(rd(kAdstat) & 0x4, 0x4u);
    EXPECT_EQ(clock.now(), kConversion);
    wr(kAdcr, kStartChannel2);
    EXPECT_EQ(rd(kAdstat) & 0x4, 0x4u);  // still set from the first: no wait, no skip
    EXPECT_EQ(clock.now(), kConversion);
    EXPECT_EQ(rd(kAddr2) & kDone, kDone);
    EXPECT_EQ(clock.now(), kConversion);

    EXPECT_EQ(rd(kAddr0), 0u);  // another channel's result: nothing to wait for
    EXPECT_EQ(clock.now(), kConversion);
    EXPECT_EQ(rd(kAdgdr) & kDone, kDone);  // waits for the second conversion
    EXPECT_EQ(clock.now(), 2 * kConversion);
}

TEST_F(AdcTest, UnpoweredBlockReadsZeroAndIgnoresWrites) {
    sc.write(0x0C4, 4, 0x042887DE);
    EXPECT_EQ(rd(kAdcr), 0u);
    wr(kAdcr, kStartChannel2);
    EXPECT_EQ(adc.next_event(), kNever);
    EXPECT_TRUE(diag.contains("adc: guest error: written while unpowered"));
    EXPECT_TRUE(diag.contains("adc: guest error: read while unpowered"));
}

TEST_F(AdcTest, StartsThatDoNotConvert) {
    struct Case {
        std::uint32_t adcr;
        const char* message;
    };
    const Case cases[] = {
        {0x01001104, "guest error: conversion started with PDN 0"},
        {0x01201100, "guest error: conversion started with no channel selected"},
        {0x02201104, "not modelled: starting on an edge"},
        {0x01211104, "guest error: burst mode with START not 000; no conversion starts"},
    };
    for (const Case& c : cases) {
        wr(kAdcr, c.adcr);
        EXPECT_EQ(adc.next_event(), kNever) << c.message;
        EXPECT_TRUE(diag.contains(c.message)) << c.message;
    }
}

TEST_F(AdcTest, AdcClockAbove13MHzWarns) {
    run_core_at_72mhz(sc, clock);
    sc.write(0x1A8, 4, 1u << 24);  // PCLKSEL0: ADC at core / 1
    wr(kAdcr, 0x01200404);         // CLKDIV 4: 14.4 MHz
    EXPECT_TRUE(diag.contains("adc: guest error: ADC clock above 13 MHz"));
    EXPECT_EQ(adc.next_event() - clock.now(), 65u * 5);
}

TEST_F(AdcTest, AccessesTheChipDoesNotDefine) {
    EXPECT_FALSE(adc.read(0x08, 4));
    EXPECT_FALSE(adc.read(kAdcr, 1));
    EXPECT_FALSE(adc.write(0x38, 4, 0));
    wr(kAdstat, 0xFF);
    EXPECT_TRUE(diag.contains("adc: guest error: result and status registers are read-only"));
    EXPECT_THROW(adc.queue_codes(2, {4096}), std::invalid_argument);
}

// For the core's fast-forward: a poll's read of the status stays as it is
// until the conversion ends, 65 ADC clocks after its start; one that clears
// DONE (ADDRn, ADGDR) does not, nor one the status skip would move the
// clock for.
TEST_F(AdcTest, ReadsStaySteadyUntilTheConversionEnds) {
    wr(kAdcr, kStartChannel2);
    clock.advance_by(100);
    EXPECT_EQ(adc.read_steady_until(kAdstat, 4), kConversion);
    EXPECT_EQ(adc.read_steady_until(kAddr2, 4), kConversion);
    EXPECT_EQ(adc.read_steady_until(kAdstat, 1), 0u);  // not a register access
    clock.advance_to(kConversion);
    EXPECT_EQ(adc.read_steady_until(kAdstat, 4), 0u);  // the completion, not yet seen
    adc.sync();
    EXPECT_EQ(adc.read_steady_until(kAddr2, 4), 0u);
    EXPECT_EQ(adc.read_steady_until(kAdgdr, 4), 0u);
    EXPECT_EQ(adc.read_steady_until(kAdstat, 4), kNever);  // nothing under way
    rd(kAddr2);  // DONE2 cleared: the next poll of ADSTAT waits
    wr(kAdcr, kStartChannel2);
    clock.set_skip_enabled(true);
    EXPECT_LE(adc.read_steady_until(kAdstat, 4), clock.now());
}

}  // namespace adc_test
}  // namespace vboard
