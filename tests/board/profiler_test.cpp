// The profile of a run: cycles per function and per call stack, and calls,
// from debug.S's loop and its tick handler, whose costs are known exactly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board.h"
#include "images.h"
#include "profiler.h"

namespace vboard {
namespace profiler_test {

using ::testing::HasSubstr;

// The handler's nine instructions and the exception return, which the
// profile gives the handler (the entry's cycles go to the code interrupted).
constexpr Cycles kHandlerCycles = 9 + 12;

TEST(Profiler, GivesEachFunctionItsCyclesAndCountsTheTickHandlersEntriesAsCalls) {
    Board board;
    board.load(testing::test_image("debug"));
    ASSERT_EQ(board.run_to("main", 1000), Stop::Breakpoint);
    ASSERT_TRUE(board.call("start_ticks", {1000}, 1000).ok);

    const Cycles start = board.clock().now();
    Profiler profiler(board.image().symbols(), start);
    board.add_block_observer(&profiler);
    ASSERT_EQ(board.run_until(start + 100'000), Stop::Limit);
    // A run ends at its time even inside a handler: the one under way runs
    // on to its return, so that every call counted is whole.
    while (board.cpu().ipsr() != 0) ASSERT_EQ(board.run_until(board.clock().now() + 1), Stop::Limit);
    profiler.finish(board.clock().now());
    board.remove_block_observer(&profiler);

    const std::uint32_t ticks = board.read_u32("ticks");
    ASSERT_GT(ticks, 90u);
    EXPECT_EQ(profiler.total(), board.clock().now() - start);
    const std::vector<FunctionProfile> functions = profiler.functions();
    ASSERT_EQ(functions.size(), 2u);
    EXPECT_EQ(functions[0].name, "main");
    EXPECT_EQ(functions[0].calls, 1u);  // the profile began at its first instruction
    EXPECT_EQ(functions[1].name, "SysTick_Handler");
    EXPECT_EQ(functions[1].calls, ticks);
    EXPECT_EQ(functions[1].self, ticks * kHandlerCycles);
    EXPECT_EQ(functions[0].self + functions[1].self, profiler.total());

    EXPECT_EQ(profiler.folded(), "main " + std::to_string(functions[0].self) + "\nmain;SysTick_Handler " +
                                     std::to_string(ticks * kHandlerCycles) + "\n");
    EXPECT_THAT(profiler.report(), HasSubstr("SysTick_Handler "));
}

TEST(Profiler, FollowsCallsAndReturnsFromReset) {
    Board board;
    board.load(testing::firmware_image());
    Profiler profiler(board.image().symbols(), board.clock().now());
    board.add_block_observer(&profiler);
    ASSERT_EQ(board.run_for_ns(250'000'000), Stop::Limit);  // past the banner
    profiler.finish(board.clock().now());

    std::map<std::string, std::uint64_t> calls;
    for (const FunctionProfile& f : profiler.functions()) calls[f.name] = f.calls;
    EXPECT_EQ(calls["Reset_Handler"], 1u);
    EXPECT_EQ(calls["main"], 1u);
    EXPECT_EQ(calls["UARTSend"], 7u);  // the banner's rows
    EXPECT_EQ(calls["KeyScan"], calls["AdcDisVal"]);  // once a pass each
    EXPECT_EQ(calls["SysTick_Handler"], board.read_u32("SysTickCnt"));
    // Stacks from the reset down; a tick sits on whatever it interrupted.
    const std::string folded = profiler.folded();
    EXPECT_THAT(folded, HasSubstr("\nReset_Handler;main;UARTSend "));
    EXPECT_THAT(folded, HasSubstr("\nReset_Handler;main;AdcDisVal;AdcConver "));
    EXPECT_THAT(folded, HasSubstr("\nReset_Handler;main;UARTSend;SysTick_Handler "));
}

}  // namespace profiler_test
}  // namespace vboard
