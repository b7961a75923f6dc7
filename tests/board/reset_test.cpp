// System reset on the board: AIRCR.SYSRESETREQ from the image, and
// Board::reset() from the test and debug ports. Peripherals and core go back
// to their reset state, RAM stays, virtual time goes on.
#include <gtest/gtest.h>

#include <vector>

#include "board.h"
#include "images.h"

namespace vboard {
namespace reset_test {

constexpr Cycles kBudget = 1'000'000;

class SelfReset : public ::testing::Test {
protected:
    void SetUp() override {
        board.set_event_observer([this](const BoardEvent& e) {
            if (e.kind == BoardEvent::Kind::Reset) resets.push_back(e.t_ns);
        });
        board.load(testing::test_image("self_reset"));
    }
    Board board;
    std::vector<std::uint64_t> resets;
};

TEST_F(SelfReset, ImageThatResetsItselfTwiceRunsItsStartUpThreeTimes) {
    ASSERT_EQ(board.run_to("idle", kBudget), Stop::Breakpoint);
    EXPECT_EQ(board.read_u32("boots"), 3u);    // kept in RAM through both resets
    EXPECT_EQ(board.read_u32("started"), 1u);  // cleared by each start-up
    ASSERT_EQ(resets.size(), 2u);
    EXPECT_LT(resets[0], resets[1]);
    EXPECT_GT(board.ns(), resets[1]) << "virtual time goes on through a reset";
    EXPECT_FALSE(board.fault());
}

TEST_F(SelfReset, ResetClearsWhatTheImageSetUp) {
    ASSERT_EQ(board.run_to("request_reset", kBudget), Stop::Breakpoint);
    EXPECT_EQ(board.systick().read(0x0, 4).value() & 3, 3u);  // running, interrupt on
    EXPECT_EQ(board.gpio().read(0x20, 4).value(), 0xFFFF'FFFFu);
    ASSERT_EQ(board.run_to("main", kBudget), Stop::Breakpoint);
    EXPECT_EQ(resets.size(), 1u);
    EXPECT_EQ(board.systick().read(0x0, 4).value(), 0u);
    EXPECT_EQ(board.gpio().read(0x20, 4).value(), 0u);
    std::uint32_t stack_top = 0;
    ASSERT_TRUE(board.read_memory(0, {reinterpret_cast<std::uint8_t*>(&stack_top), 4}));
    EXPECT_EQ(board.cpu().reg(CoreReg::SP), stack_top);
    EXPECT_EQ(board.cpu().ipsr(), 0u);
}

TEST_F(SelfReset, ResetComesAtOnceAfterTheRequestNotAtTheNextEvent) {
    ASSERT_EQ(board.run_to("request_reset", kBudget), Stop::Breakpoint);
    const Cycles asked = board.clock().now();
    ASSERT_EQ(board.run_to("Reset_Handler", kBudget), Stop::Breakpoint);
    // SysTick would next wrap 1000 cycles on; the reset is a few instructions away.
    EXPECT_LT(board.clock().now() - asked, 20u);
}

TEST_F(SelfReset, BoardResetBetweenRunsStartsOverKeepingRamAndBreakpoints) {
    ASSERT_EQ(board.run_to("idle", kBudget), Stop::Breakpoint);
    const std::uint64_t before = board.ns();
    board.add_breakpoint(board.symbol("main").address);
    board.reset();
    ASSERT_EQ(resets.size(), 3u);
    EXPECT_EQ(resets.back(), before);
    EXPECT_EQ(board.cpu().reg(CoreReg::PC), board.symbol("Reset_Handler").address);
    ASSERT_EQ(board.run_until(board.clock().now() + kBudget), Stop::Breakpoint);
    EXPECT_EQ(board.cpu().reg(CoreReg::PC), board.symbol("main").address);
    EXPECT_EQ(board.read_u32("boots"), 3u);
}

TEST_F(SelfReset, ResetEndsAFault) {
    board.load(testing::test_image("fault_undefined"));
    ASSERT_EQ(board.run_until(kBudget), Stop::Fault);
    board.reset();
    EXPECT_FALSE(board.fault());
    EXPECT_EQ(board.run_to("fault_site", kBudget), Stop::Breakpoint);
}

}  // namespace reset_test
}  // namespace vboard
