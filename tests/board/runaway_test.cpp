// Firmware that never ends on its own: a run of it still ends at the time
// asked for, in thread and handler mode alike, and a halt request (a signal's,
// a debugger's) stops it wherever it loops.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "board.h"
#include "images.h"

namespace vboard {
namespace runaway_test {

constexpr std::uint64_t kRunNs = 10'000'000;

struct Runaway {
    const char* image;
    unsigned ipsr;  // where the core loops: 0 in thread mode, else the handler's exception
};

class RunawayImage : public ::testing::TestWithParam<Runaway> {
protected:
    void SetUp() override { board.load(testing::test_image(GetParam().image)); }
    Board board;
};

TEST_P(RunawayImage, EndsAtTheTimeAskedForAndGoesOnFromThere) {
    EXPECT_EQ(board.run_for_ns(kRunNs), Stop::Limit);
    EXPECT_GE(board.ns(), kRunNs);
    EXPECT_LT(board.ns(), kRunNs + 10'000);  // within a few instructions
    EXPECT_EQ(board.cpu().ipsr(), GetParam().ipsr);
    EXPECT_FALSE(board.fault());

    EXPECT_EQ(board.run_for_ns(kRunNs), Stop::Limit);
    EXPECT_GE(board.ns(), 2 * kRunNs);
    EXPECT_EQ(board.cpu().ipsr(), GetParam().ipsr);
}

TEST_P(RunawayImage, StopsWhereItLoopsWhenAHaltIsRequestedFromElsewhere) {
    ASSERT_EQ(board.run_for_ns(kRunNs), Stop::Limit);  // in the loop by now
    // As a signal handler or the debugger's connection does, while the run
    // has no end of its own.
    std::thread asker([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        board.request_halt();
    });
    const Stop end = board.run_until(kNever);
    asker.join();
    EXPECT_EQ(end, Stop::Halted);
    EXPECT_EQ(board.cpu().ipsr(), GetParam().ipsr);
}

INSTANTIATE_TEST_SUITE_P(Images, RunawayImage,
                         ::testing::Values(Runaway{"spin_in_systick", kSysTick},
                                           Runaway{"spin_in_hardfault", kHardFault},
                                           Runaway{"spin_in_thread", 0}),
                         [](const auto& info) { return std::string(info.param.image); });

TEST(SleepingImage, SleepsThroughToTheEndOfTheRunWithoutSpinning) {
    Board board;
    board.load(testing::test_image("sleep_forever"));
    const std::uint64_t ten_seconds = 10'000'000'000;
    EXPECT_EQ(board.run_for_ns(ten_seconds), Stop::Limit);
    EXPECT_GE(board.ns(), ten_seconds);
    EXPECT_LT(board.ns(), ten_seconds + 10'000);
    // The start-up and a few passes of the sleep loop, not one per cycle.
    EXPECT_LT(board.cpu().instructions(), 1000u);
    EXPECT_FALSE(board.fault());
}

}  // namespace runaway_test
}  // namespace vboard
