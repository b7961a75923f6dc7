/*
 * Checks the SysTick model cycle by cycle against a clock the tests move by hand. start() programs
 * the timer, at() moves the clock and lets the model catch up, and PendCounter records the
 * exceptions it pends. next_event() is checked alongside, since it must name the cycle of the next
 * pend, or kNever when none is due.
 */
#include "chip/systick_model.h"

#include <gtest/gtest.h>

namespace vboard {
namespace systick_test {

constexpr std::uint32_t kCtrl = 0x0, kLoad = 0x4, kVal = 0x8, kCalib = 0xC;
constexpr std::uint32_t kCountFlag = 1u << 16;
// CALIB as the LPC17xx reads it: NOREF (31) 0, SKEW (30) 0, TENMS (23:0)
// 999'999, the count of 10 ms at 100 MHz.
constexpr std::uint32_t kLpc17xxCalib = 0x000F'423F;
// What the firmware's SysTick_Config writes at 72 MHz: 72'000'000 / 1000 - 2.
constexpr std::uint32_t kFirmwareLoad = 71'998;

// Counts calls instead of holding a pending bit, so a repeated pend is visible to the test.
struct PendCounter : ExceptionLines {
    void set_pending(unsigned exception) override {
        EXPECT_EQ(exception, kSysTick);
        ++pends;
    }
    int pends = 0;
};

class SysTickTest : public ::testing::Test {
protected:
    std::uint32_t rd(std::uint32_t offset) { return systick.read(offset, 4).value(); }
    void wr(std::uint32_t offset, std::uint32_t value) {
        ASSERT_TRUE(systick.write(offset, 4, value));
    }
    // Enabling comes last, so counting begins from VAL 0. The first cycle then reloads LOAD, and
    // the first wrap comes LOAD + 1 cycles after the start. The default ctrl of 7 is ENABLE,
    // TICKINT and the core clock.
    void start(std::uint32_t load, std::uint32_t ctrl = 7) {
        wr(kLoad, load);
        wr(kVal, 0);
        wr(kCtrl, ctrl);
    }
    // Register reads follow the clock without a sync; pends and wraps are looked at after one.
    void at(Cycles t) {
        clock.advance_to(t);
        systick.sync();
    }

    Clock clock{72'000'000};
    Diagnostics diag;
    PendCounter lines;
    SysTick systick{clock, diag, lines};
};

TEST_F(SysTickTest, FirmwareTickHasAPeriodOfLoadPlusOne) {
    start(kFirmwareLoad);
    constexpr Cycles period = kFirmwareLoad + 1;
    EXPECT_EQ(systick.next_event(), period);
    at(period - 1);
    EXPECT_EQ(lines.pends, 0);
    at(period);
    EXPECT_EQ(lines.pends, 1);
    EXPECT_EQ(systick.next_event(), 2 * period);
    at(2 * period);
    EXPECT_EQ(lines.pends, 2);
    EXPECT_EQ(systick.wraps(), 2u);
    EXPECT_TRUE(diag.messages().empty());
}

TEST_F(SysTickTest, ValCountsDownFromLoadAfterTheClearingWrite) {
    clock.advance_to(100);
    start(9);
    // Started at 100, VAL reloads to 9 at 101 and reaches 0 at 110, then every 10 cycles. At 125
    // it is five cycles past the zero at 120, hence 5.
    const std::pair<Cycles, std::uint32_t> expected[] = {{100, 0}, {101, 9}, {102, 8}, {109, 1},
                                                         {110, 0}, {111, 9}, {120, 0}, {125, 5}};
    for (auto [t, val] : expected) {
        clock.advance_to(t);
        EXPECT_EQ(rd(kVal), val) << "at cycle " << t;
    }
}

TEST_F(SysTickTest, CountflagSetByTheWrapClearedByReadingCtrl) {
    start(9);
    at(9);
    EXPECT_EQ(rd(kCtrl), 7u);
    at(10);
    EXPECT_EQ(rd(kCtrl), 7u | kCountFlag);
    // The read just before cleared the flag, so the order of these two reads matters.
    EXPECT_EQ(rd(kCtrl), 7u);
}

TEST_F(SysTickTest, WrapsMissedBetweenSyncsPendOnceButAllCount) {
    start(9);
    // Wraps fell at 10, 20, 30, 40 and 50, yet the single sync pends once.
    at(55);
    EXPECT_EQ(lines.pends, 1);
    EXPECT_EQ(systick.wraps(), 5u);
    EXPECT_EQ(rd(kCtrl) & kCountFlag, kCountFlag);
    EXPECT_EQ(systick.next_event(), 60u);
}

TEST_F(SysTickTest, WithoutTickintCountsButDoesNotPend) {
    start(9, 5);
    // With TICKINT off a wrap has nothing to deliver, so no event is due although counting goes
    // on.
    EXPECT_EQ(systick.next_event(), kNever);
    at(30);
    EXPECT_EQ(lines.pends, 0);
    EXPECT_EQ(systick.wraps(), 3u);
    EXPECT_EQ(rd(kCtrl), 5u | kCountFlag);
}

TEST_F(SysTickTest, ValWriteClearsCountAndCountflagAndRestartsThePeriod) {
    start(9);
    clock.advance_to(13);
    // The value written is ignored: VAL becomes 0 and the flag from the wrap at 10 goes. The next
    // wrap is 13 + 10 = 23.
    wr(kVal, 0x1234);
    EXPECT_EQ(rd(kVal), 0u);
    EXPECT_EQ(rd(kCtrl) & kCountFlag, 0u);
    EXPECT_EQ(systick.next_event(), 23u);
}

TEST_F(SysTickTest, NewLoadAppliesAtTheNextReload) {
    start(99);
    clock.advance_to(50);
    // The running count keeps its old end at 100; only the period after it has the new length of
    // 10.
    wr(kLoad, 9);
    EXPECT_EQ(rd(kVal), 50u);
    EXPECT_EQ(systick.next_event(), 100u);
    at(100);
    EXPECT_EQ(systick.next_event(), 110u);
}

TEST_F(SysTickTest, DisableHoldsValAndEnableContinuesFromIt) {
    start(99);
    clock.advance_to(30);
    // Clears ENABLE alone. VAL stays at 100 - 30 = 70, so enabling again at 1000 puts the wrap at
    // 1070.
    wr(kCtrl, 6);
    clock.advance_to(1000);
    EXPECT_EQ(rd(kVal), 70u);
    EXPECT_EQ(systick.next_event(), kNever);
    wr(kCtrl, 7);
    EXPECT_EQ(systick.next_event(), 1070u);
    EXPECT_EQ(systick.wraps(), 0u);
}

TEST_F(SysTickTest, LoadZeroStopsOnceTheCountReachesZero) {
    start(9);
    clock.advance_to(5);
    wr(kLoad, 0);  // the count still runs down from 5
    EXPECT_EQ(systick.next_event(), 10u);
    // The count reaches 0 at cycle 10 and pends once; reloading 0 then gives no further wraps.
    at(1000);
    EXPECT_EQ(lines.pends, 1);
    EXPECT_EQ(systick.wraps(), 1u);
    EXPECT_EQ(rd(kVal), 0u);
    EXPECT_EQ(systick.next_event(), kNever);
}

TEST_F(SysTickTest, ExternalReferenceIsNotModelledAndCountsTheCoreClock) {
    // 3 leaves the clock source bit 0, which selects the external reference.
    start(9, 3);
    EXPECT_EQ(systick.next_event(), 10u);
    EXPECT_TRUE(diag.contains("systick: not modelled: external reference clock"));
}

TEST_F(SysTickTest, CalibIsReadOnlyAndRegistersAreWordsOnly) {
    EXPECT_EQ(rd(kCalib), kLpc17xxCalib);
    wr(kCalib, 0);
    EXPECT_EQ(rd(kCalib), kLpc17xxCalib);
    EXPECT_TRUE(diag.contains("systick: guest error: CALIB is read-only"));
    EXPECT_FALSE(systick.read(kVal, 1));
    EXPECT_FALSE(systick.write(kCtrl, 2, 7));
    EXPECT_FALSE(systick.read(0x10, 4));
}

}  // namespace systick_test
}  // namespace vboard
