// Exception entry and return as the core does them: invisible to the code they
// interrupt, whatever instruction they land on.
#include <gtest/gtest.h>

#include "board.h"
#include "images.h"

namespace vboard {
namespace exceptions_test {

constexpr Cycles kBudget = 50'000'000;

class ExceptionsImage : public ::testing::Test {
protected:
    void SetUp() override {
        board.load(testing::test_image("exceptions"));
        ASSERT_EQ(board.run_to("idle", 10'000), Stop::Breakpoint);
    }
    std::uint32_t kernel(std::uint32_t passes) {
        const CallResult r = board.call("kernel", {passes}, kBudget);
        EXPECT_TRUE(r.ok) << r.error;
        return r.value;
    }
    Board board;
};

TEST_F(ExceptionsImage, TicksLeaveRegistersFlagsAndItBlocksIntact) {
    const std::uint32_t undisturbed = kernel(10000);
    // Periods prime to the loop's length, so that the ticks land everywhere.
    for (std::uint32_t period : {61u, 97u, 211u}) {
        const auto ticks_before = board.read_u32("ticks");
        ASSERT_TRUE(board.call("start_ticks", {period}, 1000).ok);
        EXPECT_EQ(kernel(10000), undisturbed) << "tick period " << period;
        ASSERT_TRUE(board.call("stop_ticks", {}, 1000).ok);
        EXPECT_GT(board.read_u32("ticks") - ticks_before, 1000u) << "tick period " << period;
    }
    EXPECT_FALSE(board.fault());
}

TEST_F(ExceptionsImage, TickPeriodIsLoadPlusOneCycles) {
    ASSERT_TRUE(board.call("start_ticks", {1000}, 1000).ok);
    const Cycles start = board.clock().now();
    const auto ticks_before = board.read_u32("ticks");
    board.run_until(start + 100 * 1000 + 500);
    EXPECT_EQ(board.read_u32("ticks") - ticks_before, 100u);
}

TEST_F(ExceptionsImage, CallReportsAFunctionThatDoesNotReturnInTime) {
    const CallResult r = board.call("kernel", {1'000'000}, 10'000);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("did not return"), std::string::npos) << r.error;
    // The board goes on where it was before the call.
    EXPECT_EQ(board.run_for_ns(1'000'000), Stop::Limit);
}

TEST_F(ExceptionsImage, CallRefusesNamesThatAreNotFunctions) {
    EXPECT_FALSE(board.call("ticks", {}, 1000).ok);
    EXPECT_FALSE(board.call("no_such_function", {}, 1000).ok);
}

}  // namespace exceptions_test
}  // namespace vboard
