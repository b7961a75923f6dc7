/*
 * Checks the watchdog's countdown, feed sequence and mode bits, and how reset causes collect in
 * RSID. Register writes arm the model, the clock is moved by hand, and sync() lets a due time-out
 * take effect. Time-outs reach the tests as signals, a reset request or an interrupt level, which
 * a recording sink keeps in order. The watchdog starts counting only when WDEN has been set and a
 * complete feed follows, so the tests set WDTC and WDMOD before feeding.
 */
#include "chip/watchdog_model.h"

#include <gtest/gtest.h>

#include <vector>

namespace vboard {
namespace watchdog_test {

constexpr std::uint32_t kWdmod = 0x00, kWdtc = 0x04, kWdfeed = 0x08, kWdtv = 0x0C, kWdclksel = 0x10;
constexpr std::uint32_t kWden = 1, kWdreset = 2, kWdtof = 4, kWdint = 8;
constexpr std::uint32_t kRsid = 0x180;

struct Signals : SignalSink {
    void on_signal(Peripheral&, const Signal& s) override {
        if (s.kind == Signal::Kind::ResetRequest) resets.push_back(s.cause);
        if (s.kind == Signal::Kind::Interrupt) lines.push_back({s.irq, s.level});
    }
    std::vector<ResetCause> resets;
    std::vector<std::pair<unsigned, bool>> lines;
};

class WatchdogTest : public ::testing::Test {
protected:
    WatchdogTest() { wdt.connect(&signals); }
    std::uint32_t rd(std::uint32_t offset) { return wdt.read(offset, 4).value(); }
    void wr(std::uint32_t offset, std::uint32_t value) { ASSERT_TRUE(wdt.write(offset, 4, value)); }
    // The two writes must follow each other with no other watchdog access between them; while the
    // watchdog runs, a broken pair is a time-out.
    void feed() {
        wr(kWdfeed, 0xAA);
        wr(kWdfeed, 0x55);
    }
    // Converts through the clock, so the tests can count in watchdog ticks; at 4 MHz, 400 us is
    // cycle 1600.
    void at_us(std::uint64_t us) {
        clock.advance_to(clock.cycle_at_ns(us * 1000));
        wdt.sync();
    }

    Clock clock;  // the IRC's 4 MHz: a watchdog tick (4 IRC clocks) is 1 us
    Diagnostics diag;
    SystemControl sc{clock, diag};
    Signals signals;
    Watchdog wdt{clock, diag, sc};
};

// 1000 ticks of 4 cycles end at cycle 4000, and WDTV counts down: 600 remain after 400 us. The
// time-out sets WDTOF and WDINT, raises IRQ 0 and, because WDRESET is set, requests a reset.
TEST_F(WatchdogTest, TimesOutWdtcTimesFourIrcClocksAfterTheFeedAndAsksForAReset) {
    wr(kWdtc, 1000);
    wr(kWdmod, kWden | kWdreset);
    feed();
    EXPECT_EQ(wdt.next_event(), 4000u);  // 1000 x 4 / 4 MHz = 1 ms
    at_us(400);
    EXPECT_EQ(rd(kWdtv), 600u);
    at_us(999);
    EXPECT_TRUE(signals.resets.empty());
    at_us(1000);
    EXPECT_EQ(rd(kWdmod), kWden | kWdreset | kWdtof | kWdint);
    EXPECT_EQ(signals.resets, std::vector{ResetCause::Watchdog});
    EXPECT_EQ(signals.lines, (std::vector<std::pair<unsigned, bool>>{{0, true}}));
    EXPECT_TRUE(diag.contains("wdt: the watchdog timed out at 0.001000 s"));
}

// The feed at 900 us restarts the full 1000 ticks, moving the time-out from 1000 to 1900 us; at
// 1800 us 100 are left.
TEST_F(WatchdogTest, EachFeedReloadsWdtvFromWdtc) {
    wr(kWdtc, 1000);
    wr(kWdmod, kWden);
    feed();
    at_us(900);
    feed();
    at_us(1800);
    EXPECT_EQ(rd(kWdtv), 100u);
    EXPECT_EQ(rd(kWdmod), kWden);
    at_us(1900);
    EXPECT_EQ(rd(kWdmod), kWden | kWdtof | kWdint);  // no WDRESET: an interrupt only
    EXPECT_TRUE(signals.resets.empty());
    EXPECT_EQ(rd(kWdtv), 0u);
}

// Setting WDEN alone starts nothing: WDTV still shows its reset value 0xFF after 10 ms, and no
// event is due until the feed.
TEST_F(WatchdogTest, DoesNotRunUntilFedAfterWden) {
    wr(kWdmod, kWden | kWdreset);
    at_us(10'000);
    EXPECT_EQ(rd(kWdtv), 0xFFu);
    EXPECT_EQ(wdt.next_event(), kNever);
    feed();
    EXPECT_NE(wdt.next_event(), kNever);
}

// 0x10 is raised to the minimum 0xFF, hence the time-out at 255 us. Writing 0 cannot clear WDEN or
// WDRESET once they are set, whereas a 0 in WDTOF's place does clear that flag.
TEST_F(WatchdogTest, WdmodBitsSetOnceWdtofClearedByZeroWdtcAtLeast0xFF) {
    wr(kWdtc, 0x10);
    EXPECT_EQ(rd(kWdtc), 0xFFu);
    wr(kWdmod, kWden | kWdreset);
    wr(kWdmod, 0);
    EXPECT_EQ(rd(kWdmod), kWden | kWdreset);
    feed();
    at_us(255);
    ASSERT_EQ(rd(kWdmod) & kWdtof, kWdtof);
    wr(kWdmod, kWden);
    EXPECT_EQ(rd(kWdmod), kWden | kWdreset | kWdint);  // WDINT only a reset clears
}

// 0xAA to WDFEED, then any other watchdog access than 0x55 to WDFEED.
TEST_F(WatchdogTest, WrongFeedSequenceWhileRunningIsATimeOutAtOnce) {
    wr(kWdtc, 100'000);
    wr(kWdmod, kWden | kWdreset);
    wr(kWdfeed, 0xAA);
    (void)rd(kWdtv);  // not running yet: no effect
    EXPECT_TRUE(signals.resets.empty());
    feed();
    // 10 us is far from the 100 ms time-out, so the reset request below can only come from the
    // broken sequence.
    at_us(10);
    wr(kWdfeed, 0xAA);
    (void)rd(kWdtv);
    EXPECT_EQ(signals.resets, std::vector{ResetCause::Watchdog});
    EXPECT_TRUE(diag.contains("wdt: guest error: 0xAA written to WDFEED"));
}

TEST_F(WatchdogTest, PclkSourceCountsFourPclksATickAndWdlockHoldsTheChoice) {
    wr(kWdclksel, 1u << 31 | 1);  // WDLOCK, PCLK: core / 4
    wr(kWdclksel, 0);
    EXPECT_EQ(rd(kWdclksel), 1u << 31 | 1);
    wr(kWdmod, kWden);
    feed();
    // 255 ticks x 4 PCLKs x 4 core cycles = 4080 cycles; the rejected write of 0 would have left
    // the IRC as source.
    EXPECT_EQ(wdt.next_event(), 0xFFu * 4 * 4);
}

// The first reset follows the time-out, so it keeps WDTOF and clears the other bits. The second
// has no time-out behind it and clears WDTOF as well.
TEST_F(WatchdogTest, WdtofSurvivesTheWatchdogsOwnResetOnly) {
    wr(kWdmod, kWden | kWdreset);
    feed();
    at_us(255);
    wdt.reset();
    EXPECT_EQ(rd(kWdmod), kWdtof);
    wdt.reset();
    EXPECT_EQ(rd(kWdmod), 0u);
}

// Causes accumulate: sc.reset() leaves RSID alone, and writing a 1 clears just that bit, so 0b0001
// removes POR and keeps WDTR. A system reset request has no bit here and changes nothing.
TEST(ResetSource, RsidHoldsPorFromPowerOnAndEachCauseUntilWrittenOne) {
    Clock clock;
    Diagnostics diag;
    SystemControl sc{clock, diag};
    EXPECT_EQ(sc.read(kRsid, 4), 0b0001u);  // POR
    sc.reset();
    sc.record_reset(ResetCause::Watchdog);
    EXPECT_EQ(sc.read(kRsid, 4), 0b0101u);  // POR, WDTR
    sc.write(kRsid, 4, 0b0001);
    sc.record_reset(ResetCause::External);
    EXPECT_EQ(sc.read(kRsid, 4), 0b0110u);  // EXTR, WDTR
    sc.record_reset(ResetCause::SystemRequest);
    EXPECT_EQ(sc.read(kRsid, 4), 0b0110u);
}

}  // namespace watchdog_test
}  // namespace vboard
