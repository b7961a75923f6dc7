// The voltage reports on the real image: the analog input moved on the board,
// the reports read off the serial line; DacConver called in the image; the
// loop's pass length with and without a report.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "analog_input.h"
#include "board_trace.h"
#include "firmware_board.h"

namespace vboard::testing {
namespace reports_test {

constexpr std::uint32_t kUart0Thr = 0x4000C000;
constexpr std::uint32_t kDacr = 0x4008C000;
constexpr Cycles kCallBudget = 2'000'000;
// One conversion: 65 clocks of the 1 MHz ADC clock, in core cycles.
constexpr Cycles kConversionCycles = 65 * 72;
constexpr std::size_t kReportBytes = 49;

class ReportTest : public FirmwareBoard {
protected:
    void set_mv(unsigned mv) { board.set_adc_volts(volts_for_mv(mv)); }

    // Changes the input as a pass begins, so that no reading mixes the old
    // input with the new one.
    void move_to_mv(unsigned mv) {
        ASSERT_EQ(board.run_to("KeyScan", 10'000'000), Stop::Breakpoint);
        set_mv(mv);
    }

    // Time for a reading and, if one is due, its whole report.
    void settle() { ASSERT_EQ(board.run_for_ns(40 * kMs), Stop::Limit); }

    // UART0's bytes after the banner that have not been taken yet.
    std::string take_sent() {
        const std::string all = after_banner();
        const std::string fresh = all.substr(taken_);
        taken_ = all.size();
        return fresh;
    }

    // Core cycles from here to the next pass's start.
    Cycles pass_cycles() {
        const Cycles from = board.clock().now();
        EXPECT_EQ(board.run_to("KeyScan", 10'000'000), Stop::Breakpoint);
        return board.clock().now() - from;
    }

    std::size_t taken_ = 0;
};

TEST_F(ReportTest, ReadingWithinThreeMillivoltsOfZeroAtStartUpIsNotReported) {
    set_mv(2);
    boot();
    settle();
    EXPECT_EQ(take_sent(), "");
    EXPECT_EQ(board.read_u32("AdcValOld"), 0u);

    move_to_mv(4);
    settle();
    EXPECT_EQ(take_sent(), adc_report(4));
    EXPECT_EQ(board.read_u32("AdcValOld"), 4u);
}

// The dead band on both sides, the ramp and full scale, as the line shows
// them, are scenarios (tests/scenarios/).

struct FormatCase {
    unsigned from_mv;  // reported first
    unsigned mv;
    const char* shown;
};

class ReportFormatTest : public ReportTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(ReportFormatTest, ReportShowsTheExactMillivoltsAndEndsWithCrLfAndAZero) {
    const FormatCase& c = GetParam();
    set_mv(c.from_mv);
    boot();
    settle();
    take_sent();

    move_to_mv(c.mv);
    settle();
    const std::string sent = take_sent();
    ASSERT_EQ(sent.size(), kReportBytes);
    EXPECT_EQ(sent, std::string("The ADC converter sampled voltage is: ") + c.shown + " V \r\n" + '\0');
    EXPECT_EQ(board.read_u32("AdcValOld"), c.mv);
}

INSTANTIATE_TEST_SUITE_P(ReportValues, ReportFormatTest,
                         ::testing::Values(FormatCase{0, 5, "0.005"}, FormatCase{0, 1050, "1.050"},
                                           FormatCase{0, 1234, "1.234"}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                             return "Mv" + std::to_string(info.param.mv);
                         });

TEST_F(ReportTest, QuietPassLastsEightConversionsAndAReportHoldsItForTheLine) {
    boot();
    ASSERT_EQ(board.run_to("KeyScan", 10'000'000), Stop::Breakpoint);
    // A quiet pass waits for eight whole conversions: the first start of each
    // sample restarts the converter, and the second wait finds the first
    // conversion's DONE still set (it is cleared only by reading the result).
    Cycles quiet = 0;
    for (int i = 0; i < 4; ++i) {
        const Cycles pass = pass_cycles();
        SCOPED_TRACE("quiet pass " + std::to_string(i) + ": " + std::to_string(pass) + " cycles");
        EXPECT_GE(pass, 8 * kConversionCycles);
        EXPECT_LE(pass, 8 * kConversionCycles * 103 / 100);
        quiet = pass;
    }

    // A report: the first byte goes straight into the shift register and each
    // later one waits for the FIFO to empty, so the send returns as the 48th
    // byte starts, 47 character times after the first.
    set_mv(1234);
    const Cycles with_report = pass_cycles();
    ASSERT_EQ(board.run_for_ns(2 * kMs), Stop::Limit);  // the last bytes leave the FIFO
    const std::string sent = take_sent();
    ASSERT_EQ(sent, adc_report(1234));
    RecordProperty("quiet_pass_cycles", std::to_string(quiet));
    RecordProperty("report_pass_cycles", std::to_string(with_report));
    const double extra_chars = double(with_report - quiet) / kCharCycles;
    EXPECT_NEAR(extra_chars, 47.0, 0.5) << "quiet " << quiet << ", with report " << with_report << " cycles";

    // On the line the 49 bytes follow one another without a gap.
    const std::vector<SerialByte>& line = board.serial();
    ASSERT_EQ(line.size(), kBannerBytes + kReportBytes);
    for (std::size_t i = kBannerBytes + 1; i < line.size(); ++i)
        EXPECT_NEAR(double(line[i].start - line[i - 1].start), double(kCharCycles), 1.0) << i;
}

struct DacReportCase {
    std::uint32_t mv;
    const char* shown;
    unsigned value;  // the DAC's 10-bit code: the output is value x 3300 / 1024 mV
};

TEST_F(ReportTest, DacConverSetsTheDacThenReportsTenthsOfAVoltTruncated) {
    boot();
    ASSERT_TRUE(board.call("DACInit", {}, kCallBudget).ok);  // so that the DAC drives its pin
    ASSERT_EQ(board.run_for_ns(kMs), Stop::Limit);
    take_sent();
    // Each value moves the output, so each gives one DAC event.
    const DacReportCase cases[] = {
        {1250, "1.2", 387}, {3300, "3.3", 1023}, {950, "0.9", 294}, {10000, ":.0", 1023}, {0, "0.0", 0},
    };
    for (const DacReportCase& c : cases) {
        SCOPED_TRACE(c.mv);
        BoardTrace trace(board);
        const CallResult r = board.call("DacConver", {c.mv}, kCallBudget);
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(board.run_for_ns(5 * kMs), Stop::Limit);  // the last bytes leave the line

        const std::string sent = take_sent();
        EXPECT_EQ(sent.size(), 25u);
        EXPECT_EQ(sent, std::string("the voltage is: ") + c.shown + " V \r\n" + '\0');

        // The DAC is set before the report's first byte is handed over.
        const std::vector<BoardTrace::Access> dacr = trace.writes_to(kDacr);
        const std::vector<BoardTrace::Access> thr = trace.writes_to(kUart0Thr);
        const std::vector<BoardTrace::Event> dac = trace.events_of(BoardEvent::Kind::Dac);
        const std::vector<BoardTrace::Event> uart = trace.events_of(BoardEvent::Kind::Uart);
        ASSERT_EQ(dacr.size(), 1u);
        ASSERT_FALSE(thr.empty());
        EXPECT_LT(dacr.front().seq, thr.front().seq);
        ASSERT_EQ(dac.size(), 1u);
        ASSERT_FALSE(uart.empty());
        EXPECT_LT(dac.front().seq, uart.front().seq);
        ASSERT_TRUE(dac.front().event.mv.has_value());
        EXPECT_NEAR(*dac.front().event.mv, c.value * 3300.0 / 1024, 1e-9);
    }
}

}  // namespace reports_test
}  // namespace vboard::testing
