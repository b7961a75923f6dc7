// The ADC and DAC drivers on the real image: AdcConver's average and scaling
// fed with exact conversion codes, AdcInit's set-up, DacOut's words and what
// DACInit does to the ADC's pin.

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "analog_input.h"
#include "board_trace.h"
#include "firmware_board.h"

namespace vboard::testing {
namespace analog_test {

constexpr std::uint32_t kPconp = 0x400FC0C4;
constexpr std::uint32_t kPinsel1 = 0x4002C004;
constexpr std::uint32_t kAdcr = 0x40034000;
constexpr std::uint32_t kAddr2 = 0x40034018;
constexpr std::uint32_t kAdstat = 0x40034030;
constexpr std::uint32_t kDacr = 0x4008C000;
constexpr Cycles kCallBudget = 1'000'000;

class AnalogDriverTest : public FirmwareBoard {
protected:
    // The loop stopped at the start of its reading: the conversion the last
    // reading left running is still under way, and no result waits unread.
    void park() {
        boot();
        ASSERT_EQ(board.run_to("AdcConver", kCallBudget), Stop::Breakpoint);
    }

    std::uint32_t reading() {
        const CallResult r = board.call("AdcConver", {}, kCallBudget);
        EXPECT_TRUE(r.ok) << r.error;
        return r.value;
    }

    void queue(const std::vector<std::uint16_t>& codes) { board.adc().queue_codes(Board::kAdcChannel, codes); }
};

using AdcDriverTest = AnalogDriverTest;
using DacDriverTest = AnalogDriverTest;

struct ReadingCase {
    std::vector<std::uint16_t> codes;  // one a conversion, in order
    std::uint32_t mv;
};

TEST_F(AdcDriverTest, ReadingIsTheTruncatedAverageScaledAndTruncatedAgain) {
    park();
    const ReadingCase cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {{4095, 4095, 4095, 4095, 4095, 4095, 4095, 4095}, 3299},
        {{2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048}, 1650},
        {{1241, 1241, 1241, 1241, 1241, 1241, 1241, 1241}, 999},
        {{1242, 1242, 1242, 1242, 1242, 1242, 1242, 1242}, 1000},
        {{1, 1, 1, 1, 1, 1, 1, 8}, 0},                            // sum 15: average 1, then 0
        {{4094, 4095, 4095, 4095, 4095, 4095, 4095, 4095}, 3298},  // average 4094
        {{0, 0, 0, 0, 0, 0, 0, 4095}, 411},                        // the last sample counts too
    };
    for (const ReadingCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.codes));
        queue(c.codes);
        EXPECT_EQ(reading(), c.mv);
    }
}

TEST_F(AdcDriverTest, EachReadingTakesEightConversionsWithTwoStartsEach) {
    park();
    board.set_adc_volts(volts_for_code(1241));
    queue({0, 0, 0, 0, 0, 0, 0, 0, 4095, 4095, 4095, 4095, 4095, 4095, 4095, 4095});
    BoardTrace trace(board);
    const std::uint64_t conversions = board.adc().conversions();
    EXPECT_EQ(reading(), 0u);
    EXPECT_EQ(board.adc().conversions() - conversions, 8u);
    // Sixteen starts (each a write of ADCR with START = 001), eight results read.
    const std::vector<BoardTrace::Access> adcr = trace.writes_to(kAdcr);
    EXPECT_EQ(adcr.size(), 16u);
    for (const BoardTrace::Access& w : adcr) EXPECT_EQ((w.access.value >> 24) & 7, 1u);
    EXPECT_EQ(trace.reads_of(kAddr2).size(), 8u);
    // Each start is followed by a wait that ends on channel 2's DONE, and the
    // result is read after the second: S start, w ADSTAT without DONE, D with.
    std::string order;
    for (const BoardTrace::Access& a : trace.accesses) {
        if (a.access.write && a.access.address == kAdcr) order += 'S';
        if (!a.access.write && a.access.address == kAdstat) order += a.access.value & 4 ? 'D' : 'w';
        if (!a.access.write && a.access.address == kAddr2) order += 'R';
    }
    EXPECT_TRUE(std::regex_match(order, std::regex("(Sw*DSw*DR){8}"))) << order;
    // Exactly eight codes went: the next reading gets the other eight, the one
    // after that the input again.
    EXPECT_EQ(reading(), 3299u);
    EXPECT_EQ(reading(), 999u);
}

TEST_F(AdcDriverTest, AdcInitSelectsChannelTwoAlone) {
    BoardTrace trace(board);
    boot();
    ASSERT_EQ(board.run_for_ns(10 * kMs), Stop::Limit);

    const std::vector<BoardTrace::Access> adcr = trace.writes_to(kAdcr);
    ASSERT_FALSE(adcr.empty());
    // SEL channel 2 only (the reset SEL of channel 0 cleared), CLKDIV 17, PDN, START now.
    EXPECT_EQ(adcr.front().access.value, 0x01201104u);
    for (const BoardTrace::Access& w : adcr) ASSERT_EQ(w.access.value & 0xFF, 0x04u);
    // Powered before it leaves power-down; P0.25 is AD0.2.
    std::size_t powered_at = SIZE_MAX;
    for (const BoardTrace::Access& w : trace.writes_to(kPconp))
        if ((w.access.value & (1u << 12)) && powered_at == SIZE_MAX) powered_at = w.seq;
    EXPECT_LT(powered_at, adcr.front().seq);
    const std::vector<BoardTrace::Access> pinsel1 = trace.writes_to(kPinsel1);
    ASSERT_EQ(pinsel1.size(), 1u);
    EXPECT_EQ(pinsel1.front().access.value, 0x00040000u);

    EXPECT_FALSE(board.diagnostics().contains("more than one")) << ::testing::PrintToString(board.diagnostics().messages());
}

struct DacWordCase {
    std::uint32_t mv;
    std::uint32_t word;
};

TEST_F(DacDriverTest, DacOutWritesValueAndBiasInOneStore) {
    park();
    const DacWordCase cases[] = {
        {0, 0x00010000},    {1, 0x00010013},    {4, 0x0001004F},    {1000, 0x00014D93},
        {1650, 0x00018000}, {3299, 0x0001FFEC},
        // Above the range the output is held at full scale.
        {3300, 0x0001FFEC}, {6600, 0x0001FFEC}, {70000, 0x0001FFEC}, {0xFFFFFFFF, 0x0001FFEC},
    };
    BoardTrace trace(board);
    for (const DacWordCase& c : cases) {
        SCOPED_TRACE(c.mv);
        trace.clear();
        const CallResult r = board.call("DacOut", {c.mv}, kCallBudget);
        ASSERT_TRUE(r.ok) << r.error;
        const std::vector<BoardTrace::Access> w = trace.writes_to(kDacr);
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w.front().access.value, c.word);
        EXPECT_TRUE(trace.reads_of(kDacr).empty());
    }
    // The firmware never selects AOUT: P0.26 carries no DAC voltage.
    EXPECT_FALSE(board.dac_mv().has_value());
}

TEST_F(DacDriverTest, DacInitAfterAdcInitDisconnectsTheAdcFromItsPin) {
    park();
    board.set_adc_volts(volts_for_code(1241));
    EXPECT_EQ(reading(), 999u);

    BoardTrace trace(board);
    ASSERT_TRUE(board.call("DACInit", {}, kCallBudget).ok);
    const std::vector<BoardTrace::Access> pinsel1 = trace.writes_to(kPinsel1);
    ASSERT_EQ(pinsel1.size(), 1u);
    EXPECT_EQ(pinsel1.front().access.value, 0x00200000u);
    EXPECT_TRUE(trace.reads_of(kPinsel1).empty());

    // Still returns, but no longer follows P0.25.
    board.set_adc_volts(volts_for_code(2482));
    EXPECT_NE(reading(), 1999u);
    board.set_adc_volts(volts_for_code(620));
    EXPECT_NE(reading(), 499u);

    // The DAC now drives P0.26: VALUE 512 of 1024 of 3.3 V.
    ASSERT_TRUE(board.call("DacOut", {1650}, kCallBudget).ok);
    ASSERT_TRUE(board.dac_mv().has_value());
    EXPECT_DOUBLE_EQ(*board.dac_mv(), 1650.0);
}

TEST_F(DacDriverTest, DacInitBeforeAdcInitKeepsBothAnalogFunctions) {
    ASSERT_EQ(board.run_to("AdcInit", 10'000'000), Stop::Breakpoint);
    ASSERT_TRUE(board.call("DACInit", {}, kCallBudget).ok);
    BoardTrace trace(board);
    park();

    const std::vector<BoardTrace::Access> pinsel1 = trace.writes_to(kPinsel1);
    ASSERT_EQ(pinsel1.size(), 1u);
    EXPECT_EQ(pinsel1.front().access.value, 0x00240000u);  // AOUT on P0.26, AD0.2 on P0.25

    board.set_adc_volts(volts_for_code(2482));
    EXPECT_EQ(reading(), 1999u);
    ASSERT_TRUE(board.call("DacOut", {1000}, kCallBudget).ok);
    ASSERT_TRUE(board.dac_mv().has_value());
    EXPECT_NEAR(*board.dac_mv(), 310 * 3300.0 / 1024, 1e-9);
}

}  // namespace analog_test
}  // namespace vboard::testing
