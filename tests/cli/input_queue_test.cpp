// The one way into the board: inputs applied at their virtual times, in the
// order they came, taps kept apart so that each is a press, and nothing after
// the run's end.
#include "vboard/input/input_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "images.h"

namespace vboard::cli {
namespace input_queue_test {

constexpr std::uint64_t kMs = 1'000'000;

class InputQueueTest : public ::testing::Test {
protected:
    InputQueueTest() {
        board.load(testing::test_image("exceptions"));
        board.set_event_observer([this](const BoardEvent& e) {
            if (e.kind == BoardEvent::Kind::Key) seen.push_back((e.down ? "down@" : "up@") + std::to_string(e.t_ns / kMs));
            if (e.kind == BoardEvent::Kind::Adc) seen.push_back("adc " + std::to_string(e.volts) + "@" + std::to_string(e.t_ns / kMs));
            if (e.kind == BoardEvent::Kind::Reset) seen.push_back("reset@" + std::to_string(e.t_ns / kMs));
        });
    }

    Board board;
    std::vector<std::string> seen;
};

TEST_F(InputQueueTest, TapsThatComeTogetherArePlayedOneAfterTheOther) {
    InputQueue inputs(board);
    // A tap holds the key for 50 ms and leaves it up for as long.
    EXPECT_EQ(inputs.push({.kind = BoardInput::Kind::Tap}), 50 * kMs);
    EXPECT_EQ(inputs.push({.kind = BoardInput::Kind::Tap}), 150 * kMs);
    EXPECT_EQ(inputs.push({.kind = BoardInput::Kind::Tap, .hold_ns = 10 * kMs}), 210 * kMs);
    EXPECT_EQ(seen, (std::vector<std::string>{"down@0"}));  // the first at once
    EXPECT_EQ(inputs.taps_waiting(), 2u);
    EXPECT_EQ(inputs.run_until(300 * kMs), Stop::Limit);
    EXPECT_EQ(seen, (std::vector<std::string>{"down@0", "up@50", "down@100", "up@150", "down@200", "up@210"}));
    EXPECT_EQ(inputs.taps_waiting(), 0u);
    EXPECT_EQ(inputs.next_due(), std::nullopt);
}

TEST_F(InputQueueTest, AppliesEachInputAtItsTimeInTheOrderTheyCame) {
    InputQueue inputs(board);
    inputs.push({.kind = BoardInput::Kind::Analog, .t_ns = 30 * kMs, .volts = 1.5});
    inputs.push({.kind = BoardInput::Kind::KeyDown, .t_ns = 20 * kMs});
    inputs.push({.kind = BoardInput::Kind::Reset, .t_ns = 30 * kMs});
    inputs.push({.kind = BoardInput::Kind::KeyUp, .t_ns = 30 * kMs});
    EXPECT_EQ(inputs.next_due(), 20 * kMs);
    EXPECT_EQ(inputs.run_until(25 * kMs), Stop::Limit);
    EXPECT_EQ(seen, (std::vector<std::string>{"down@20"}));
    EXPECT_EQ(inputs.run_until(40 * kMs), Stop::Limit);
    EXPECT_EQ(seen, (std::vector<std::string>{"down@20", "adc 1.500000@30", "reset@30", "up@30"}));
    // One due before now is due now.
    inputs.push({.kind = BoardInput::Kind::KeyDown, .t_ns = 5 * kMs});
    EXPECT_EQ(seen.back(), "down@40");
}

TEST_F(InputQueueTest, ATapGivenWhereARunStoppedIsHeldItsTimeFromThePress) {
    InputQueue inputs(board);
    // The board reaches a run's end at an instruction's end, a little after
    // the time asked; a tap given there presses the key at that moment, and
    // lets it go 50 ms after it.
    EXPECT_EQ(inputs.run_until(25 * kMs + 1), Stop::Limit);
    const std::uint64_t pressed = board.ns();
    ASSERT_GT(pressed, 25 * kMs + 1);
    inputs.push({.kind = BoardInput::Kind::Tap});
    EXPECT_EQ(seen, (std::vector<std::string>{"down@25"}));
    EXPECT_EQ(inputs.next_due(), pressed + 50 * kMs);
}

TEST_F(InputQueueTest, AppliesNothingDueAfterTheRunsEnd) {
    InputQueue inputs(board, 100 * kMs);
    inputs.push({.kind = BoardInput::Kind::KeyDown, .t_ns = 100 * kMs});
    inputs.push({.kind = BoardInput::Kind::KeyUp, .t_ns = 101 * kMs});
    EXPECT_EQ(inputs.run_until(100 * kMs), Stop::Limit);
    ASSERT_EQ(board.run_until_ns(200 * kMs), Stop::Limit);
    inputs.apply_due();
    EXPECT_EQ(seen, (std::vector<std::string>{"down@100"}));
}

TEST_F(InputQueueTest, ATapHeldForTheLargestTimeIsNeverLetGo) {
    InputQueue inputs(board);
    ASSERT_EQ(inputs.run_until(10 * kMs), Stop::Limit);
    const std::uint64_t longest = 18'446'744'073'709'551'615u;
    EXPECT_EQ(inputs.push({.kind = BoardInput::Kind::Tap, .hold_ns = longest}), longest);
    EXPECT_EQ(inputs.push({.kind = BoardInput::Kind::Tap}), longest);  // its turn never comes
    EXPECT_EQ(inputs.run_until(100 * kMs), Stop::Limit);
    EXPECT_EQ(seen, (std::vector<std::string>{"down@10"}));
    EXPECT_EQ(inputs.taps_waiting(), 1u);
}

TEST_F(InputQueueTest, SerialBytesReachTheUartsReceiveLine) {
    InputQueue inputs(board);
    inputs.push({.kind = BoardInput::Kind::SerialBytes, .port = 1, .bytes = "ok"});
    EXPECT_EQ(board.uart(1).receive_pending(), 2u);
    EXPECT_EQ(board.uart(0).receive_pending(), 0u);
}

}  // namespace input_queue_test
}  // namespace vboard::cli
