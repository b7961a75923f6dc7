// The RTOS-shaped image (tests/images/rtos.c) for ten virtual seconds: three
// threads on the process stack, switched by PendSV, a semaphore given from an
// interrupt, a BASEPRI critical section, `wfi` in idle. What they print is
// what their scheduling rules make them print, tick by tick.
#include <gtest/gtest.h>

#include <string>

#include "board.h"
#include "images.h"

namespace vboard {
namespace rtos_test {

constexpr std::uint64_t kMs = 1'000'000;

// The text, from the image's rules: a tick every 10 ms from just after boot,
// so 999 of them in ten seconds. B, the highest priority, takes the semaphore
// the interrupt gives; SysTick pends the interrupt every 25 ticks, A every 40
// from inside its critical section, so that B runs only once A leaves it. A
// wakes every 10 ticks, runs after B when both are ready, and every 100 ticks
// reports idle's wake-ups: one for each tick before this one.
std::string expected_text(unsigned last_tick) {
    std::string text = "rtos boot\r\n0 B waits\r\n0 A starts\r\n";
    unsigned taken = 0;
    auto line = [&](unsigned t, const std::string& what) { text += std::to_string(t) + " " + what + "\r\n"; };
    for (unsigned t = 1; t <= last_tick; ++t) {
        if (t % 25 == 0) line(t, "B took " + std::to_string(++taken));
        if (t % 10 != 0) continue;
        if (t % 40 == 0) {
            line(t, "A pends");
            line(t, "B took " + std::to_string(++taken));
            line(t, "A resumes");
        } else {
            line(t, "A");
        }
        if (t % 100 == 0) line(t, "A: idle woke " + std::to_string(t - 1));
    }
    return text;
}

TEST(Rtos, ThreadsPrintWhatTheirSchedulingMakesThemPrintForTenSeconds) {
    Board board;
    board.load(testing::test_image("rtos"));
    // In the slices a run of vboard takes: idle's sleep lasts across them.
    for (int slice = 0; slice < 1000; ++slice)
        ASSERT_EQ(board.run_for_ns(10 * kMs), Stop::Limit) << board.describe_fault();
    EXPECT_EQ(board.serial_text(0), expected_text(999));
    EXPECT_FALSE(board.fault());
}

}  // namespace rtos_test
}  // namespace vboard
