// The timers on the board, each an image of a few lines of C
// (tests/images/timer_*.c): interrupts counted against SysTick over a virtual
// second, and two timers' priorities as the NVIC orders them.
#include <gtest/gtest.h>

#include <vector>

#include "board.h"
#include "images.h"

namespace vboard {
namespace timers_test {

constexpr std::uint64_t kSecond = 1'000'000'000;

// From the 4 MHz reset clock: SysTick's period is LOAD + 1 = 4000 cycles;
// TIMER0 counts PCLK = 1 MHz (core / 4), and MR0 = 99 with its reset makes a
// period of 100 counts, 400 cycles. Both start a few cycles after reset, so
// one virtual second holds one period fewer than it could.
TEST(Timers, Timer0MatchInterruptsTenTimesForEachSysTick) {
    Board board;
    board.load(testing::test_image("timer_count"));
    ASSERT_EQ(board.run_for_ns(kSecond), Stop::Limit) << board.describe_fault();
    EXPECT_EQ(board.read_u32("systick_ticks"), 4'000'000 / 4000 - 1);
    EXPECT_EQ(board.read_u32("timer_ticks"), 4'000'000 / 400 - 1);
    EXPECT_TRUE(board.chip().diagnostics().messages().empty());
}

// The RIT counts the same 1 MHz PCLK; RICOMPVAL 499 with RITENCLR makes a
// period of 500 clocks, 2000 cycles.
TEST(Rit, InterruptsTwiceForEachSysTick) {
    Board board;
    board.load(testing::test_image("timer_count"));
    ASSERT_EQ(board.run_for_ns(kSecond), Stop::Limit) << board.describe_fault();
    EXPECT_EQ(board.read_u32("systick_ticks"), 4'000'000 / 4000 - 1);
    EXPECT_EQ(board.read_u32("rit_ticks"), 4'000'000 / 2000 - 1);
}

// TIMER0's group priority (0x40) is above TIMER1's (0x80): TIMER0 preempts
// TIMER1's handler; TIMER1, pending while TIMER0's handler runs, waits for
// its return.
TEST(Timers, HigherPriorityTimerPreemptsAndTheLowerWaits) {
    constexpr std::uint32_t kT0 = 16 + 1, kT1 = 16 + 2, kLeft = 0x100;
    Board board;
    board.load(testing::test_image("timer_preempt"));
    ASSERT_EQ(board.run_for_ns(kSecond / 100), Stop::Limit) << board.describe_fault();
    ASSERT_EQ(board.read_u32("done"), 1u);
    std::vector<std::uint32_t> log;
    for (std::uint32_t i = 0; i < board.read_u32("out_n"); ++i) log.push_back(board.read_u32("out", 4 * i));
    EXPECT_EQ(log, (std::vector<std::uint32_t>{kT1, kT0, kLeft + kT0, kLeft + kT1,  //
                                               kT0, kLeft + kT0, kT1, kLeft + kT1}));
}

// RSID: POR 0, WDTR 2; WDMOD: WDTOF 2. The last feed is on the 20th SysTick
// of 1 ms; WDTC = 10000 ticks of 4 IRC clocks later, 10 ms, the watchdog
// resets the chip.
TEST(Watchdog, ResetsAFirmwareThatStopsFeedingItAndRsidSaysSo) {
    Board board;
    std::vector<BoardEvent> resets;
    board.set_event_observer([&](const BoardEvent& e) {
        if (e.kind == BoardEvent::Kind::Reset) resets.push_back(e);
    });
    board.load(testing::test_image("watchdog_reset"));
    board.write_u32("boots", 0);
    ASSERT_EQ(board.run_for_ns(kSecond / 10), Stop::Limit) << board.describe_fault();
    ASSERT_EQ(board.read_u32("boots"), 2u);
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0].cause, ResetCause::Watchdog);
    EXPECT_GE(resets[0].t_ns, 30'000'000u);
    EXPECT_LT(resets[0].t_ns, 30'100'000u);
    EXPECT_EQ(board.read_u32("found_rsid", 0), 0b001u);        // POR
    EXPECT_EQ(board.read_u32("found_wdmod", 0), 0u);
    EXPECT_EQ(board.read_u32("found_rsid", 4), 0b101u);        // POR, WDTR
    EXPECT_EQ(board.read_u32("found_wdmod", 4), 0b100u);       // WDTOF
    EXPECT_EQ(board.read_u32("rsid_after_clear", 4), 0b001u);  // WDTR cleared
    EXPECT_TRUE(board.chip().diagnostics().contains("wdt: the watchdog timed out at 0.030"));
}

}  // namespace timers_test
}  // namespace vboard
