// The push-button and the LED sequence, on the real image: presses driven at
// chosen virtual times, the serial line and the LED pins checked together.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "board_trace.h"
#include "firmware_board.h"

namespace vboard::testing {
namespace keys_leds_test {

constexpr std::uint32_t kGpio1Fiopin = 0x2009C034;
constexpr std::uint32_t kUart0Thr = 0x4000C000;
constexpr std::uint32_t kAdcr = 0x40034000;
constexpr std::uint32_t kKeyBit = 1u << 20;  // P1.20, high while released
constexpr Cycles kCallBudget = 200'000;
// One conversion: 65 clocks of the 1 MHz ADC clock, in core cycles.
constexpr Cycles kConversionCycles = 65 * 72;

std::array<bool, Board::kLedCount> lit_up_to(unsigned n) {
    std::array<bool, Board::kLedCount> out{};
    for (unsigned i = 0; i < n; ++i) out[i] = true;
    return out;
}

std::string step_message(unsigned step) {
    return step == 9 ? "Led all Off!\r\n" : "Led " + std::to_string(step) + " On!\r\n";
}

class KeyLedTest : public FirmwareBoard {
protected:
    // Holds the key down, then leaves it up; both long enough for a pass that sends.
    void press(std::uint64_t hold_ns = 20 * kMs, std::uint64_t gap_ns = 20 * kMs) {
        board.set_key(true);
        ASSERT_EQ(board.run_for_ns(hold_ns), Stop::Limit);
        board.set_key(false);
        ASSERT_EQ(board.run_for_ns(gap_ns), Stop::Limit);
    }

    // UART0's text after the banner that has not been taken yet.
    std::string take_sent() {
        const std::string all = after_banner();
        const std::string fresh = all.substr(taken_);
        taken_ = all.size();
        return fresh;
    }

    std::size_t taken_ = 0;
};

// The presses, the held key and the release as the line and the LEDs show
// them are scenarios (tests/scenarios/); here, what only the bus shows.
TEST_F(KeyLedTest, HeldKeyIsStillSampledEveryPass) {
    boot();
    BoardTrace trace(board);
    board.set_key(true);
    ASSERT_EQ(board.run_for_ns(200 * kMs), Stop::Limit);
    // Each quiet pass reads port 1 three times (KeyScan twice, Led1On once).
    EXPECT_GT(trace.reads_of(kGpio1Fiopin).size(), 3u * 100) << "the key was not sampled often";
    EXPECT_EQ(take_sent(), step_message(1));
}

TEST_F(KeyLedTest, KeyHeldFromPowerOnIsSentWithNoReadingAfterTheBanner) {
    board.set_key(true);
    boot();
    ASSERT_EQ(board.run_for_ns(100 * kMs), Stop::Limit);
    ASSERT_EQ(take_sent(), step_message(1));
    // Sent by the first pass: its first byte follows the banner's last one on
    // the line, with no averaged reading (eight conversions) in between.
    const std::vector<SerialByte>& line = board.serial();
    EXPECT_LT(line[kBannerBytes].start - line[kBannerBytes - 1].start, kCharCycles + kConversionCycles);
}

// What the key does while the loop is held by a message on the line: a
// sequence of levels, 1 ms apart, all inside that one gap between two samples.
struct GapCase {
    const char* name;
    bool report_gap;          // the gap is a voltage report (key up before it), else the step-1 message (key down)
    std::vector<bool> downs;  // key levels set inside the gap, the last one kept
    const char* sent_after;   // what follows the message that makes the gap
    unsigned step_after;
};

class KeyGapTest : public KeyLedTest, public ::testing::WithParamInterface<GapCase> {};

TEST_P(KeyGapTest, OnlyTheLevelAtTheNextSampleCounts) {
    const GapCase& c = GetParam();
    boot();
    std::string gap_message;
    if (c.report_gap) {
        // 999 mV from the start of a pass: reported at its end.
        ASSERT_EQ(board.run_to("KeyScan", 10'000'000), Stop::Breakpoint);
        board.set_adc_volts(1.0);
        gap_message = std::string("The ADC converter sampled voltage is: 0.999 V \r\n") + '\0';
    } else {
        board.set_key(true);
        gap_message = step_message(1);
    }
    // The message has started: the loop is inside its send for many characters yet.
    ASSERT_TRUE(run_until_serial(kBannerBytes + 1));

    BoardTrace trace(board);
    const Cycles first_change = board.clock().now();
    for (std::size_t i = 0; i < c.downs.size(); ++i) {
        if (i > 0) {
            ASSERT_EQ(board.run_for_ns(kMs), Stop::Limit);
        }
        board.set_key(c.downs[i]);
    }
    const Cycles last_change = board.clock().now();
    for (const BoardTrace::Access& r : trace.reads_of(kGpio1Fiopin)) {
        ASSERT_FALSE(r.access.when >= first_change && r.access.when <= last_change)
            << "the key was sampled inside the gap, at cycle " << r.access.when;
    }

    ASSERT_EQ(board.run_for_ns(100 * kMs), Stop::Limit);
    EXPECT_EQ(after_banner(), gap_message + c.sent_after);
    EXPECT_EQ(board.read_u32("StepCnt"), c.step_after);
    EXPECT_EQ(board.leds(), lit_up_to(c.step_after));
}

INSTANTIATE_TEST_SUITE_P(
    KeyGaps, KeyGapTest,
    ::testing::Values(
        GapCase{"PressDuringReportStillHeldCountsOnce", true, {true}, "Led 1 On!\r\n", 1},
        GapCase{"ReleasePressReleaseDuringStepMessageUnseen", false, {false, true, false}, "", 1},
        GapCase{"ReleaseAndNewPressDuringStepMessageUnseen", false, {false, true}, "", 1}),
    [](const ::testing::TestParamInfo<GapCase>& info) { return std::string(info.param.name); });

TEST_F(KeyLedTest, MessageIsInTheTransmitterBeforeTheLedChanges) {
    boot();
    BoardTrace trace(board);
    for (unsigned n = 1; n <= 9; ++n) press();
    ASSERT_EQ(take_sent(), [] {
        std::string all;
        for (unsigned s = 1; s <= 9; ++s) all += step_message(s);
        return all;
    }());

    const std::vector<BoardTrace::Access> thr = trace.writes_to(kUart0Thr);
    const std::vector<BoardTrace::Access> adcr = trace.writes_to(kAdcr);
    const std::vector<BoardTrace::Event> leds = trace.events_of(BoardEvent::Kind::Led);
    ASSERT_EQ(leds.size(), 16u);  // eight on, one at a time, then eight off together
    const std::vector<SerialByte> line(board.serial().begin() + kBannerBytes, board.serial().end());
    for (const BoardTrace::Event& e : leds) {
        const unsigned step = e.event.on ? e.event.led : 9;
        SCOPED_TRACE("LED " + std::to_string(e.event.led) + (e.event.on ? " on" : " off"));
        std::size_t handed = 0;
        for (const BoardTrace::Access& w : thr) handed += w.seq < e.seq;
        // The whole message of this step is written, and nothing of the next.
        const std::size_t through_step = step == 9 ? 8 * 11 + 14 : step * 11;
        EXPECT_EQ(handed, through_step);
        // ...while its last character is still on the line,
        const SerialByte& last = line[through_step - 1];
        EXPECT_LT(e.event.t_ns, board.clock().ns_at(last.start + kCharCycles));
        // ...and in the same pass: no reading (ADC start) comes in between.
        const std::size_t last_written = thr[through_step - 1].seq;
        for (const BoardTrace::Access& w : adcr) EXPECT_FALSE(w.seq > last_written && w.seq < e.seq);
    }
}

// KeyScan's two reads of one pass, set up through the board: the key changes
// between them (from inside the access that is the first read).
struct ScanPass {
    bool first_down, second_down;
};
struct ScanCase {
    std::uint32_t key_old;
    std::vector<ScanPass> passes;
    const char* events;  // per pass: '1' where key_sta was raised
    std::uint32_t key_old_after;
};

TEST_F(KeyLedTest, KeyScanRaisesAnEventOnlyWhenBothReadsFollowAReleasedSample) {
    boot();
    ASSERT_EQ(board.run_to("AdcConver", 1'000'000), Stop::Breakpoint);  // park the loop
    const ScanPass LL{true, true}, LH{true, false}, HL{false, true}, HH{false, false};
    const ScanCase cases[] = {
        {1, {LL}, "1", 0},
        {kKeyBit, {LL}, "1", 0},
        {1, {LH}, "0", 0},
        {1, {HL}, "0", kKeyBit},
        {1, {HH}, "0", kKeyBit},
        {0, {LL}, "0", 0},
        {0, {LH}, "0", 0},
        {0, {HL}, "0", kKeyBit},
        {0, {HH}, "0", kKeyBit},
        // Low then high swallows a press that stays down, until a released sample.
        {1, {LH, LL, LL}, "000", 0},
        {1, {LH, LL, HH, LL}, "0001", 0},
        // High then low: the next pass that reads low twice gives the event.
        {1, {HL, LL, LL}, "010", 0},
    };

    std::size_t reads = 0;
    std::optional<bool> flip_to;
    BoardTrace trace(board);
    trace.on_access = [&](const BusAccess& a) {
        if (a.address != kGpio1Fiopin || a.write) return;
        if (++reads == 1 && flip_to) board.set_key(*flip_to);
    };

    for (const ScanCase& c : cases) {
        SCOPED_TRACE("key_old " + std::to_string(c.key_old) + ", events " + c.events);
        board.write_u32("key_old", c.key_old);
        std::string events;
        for (const ScanPass& p : c.passes) {
            board.write_u32("key_sta", 0);
            board.set_key(p.first_down);
            flip_to = p.second_down;
            reads = 0;
            const CallResult r = board.call("KeyScan", {}, kCallBudget);
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_EQ(reads, 2u);
            EXPECT_EQ(board.read_u32("key_pre"), p.first_down ? 0 : kKeyBit);
            events += board.read_u32("key_sta") == 1 ? '1' : '0';
        }
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(board.read_u32("key_old"), c.key_old_after);
    }

    // KeyScan only raises the flag; clearing it is KeyHandle's.
    flip_to.reset();
    board.write_u32("key_sta", 1);
    board.set_key(false);
    ASSERT_TRUE(board.call("KeyScan", {}, kCallBudget).ok);
    EXPECT_EQ(board.read_u32("key_sta"), 1u);
}

}  // namespace keys_leds_test
}  // namespace vboard::testing
