// GDB's reverse execution, on the stub of a board of its own: the history a
// run and steps leave, gone through backwards and forwards again by the
// packets GDB sends (bs, bc, s, c), with the debugger's loop and a tick every
// 1000 cycles. What real gdb-multiarch makes of it, on the shipped firmware,
// is gdb_multiarch_test.cpp's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board.h"
#include "images.h"
#include "rsp_client.h"
#include "vboard/gdb/gdb_stub.h"

namespace vboard::cli {
namespace gdb_reverse_test {

using vboard_test::packet_hex;

constexpr std::uint64_t kRunNs = 1'000'000'000;

class GdbReverseTest : public ::testing::Test {
protected:
    GdbReverseTest() { board.load(testing::test_image("debug")); }
    // A tick every `period` cycles; the history begins here.
    void begin(std::uint32_t period) {
        ASSERT_TRUE(board.call("start_ticks", {period}, 1000).ok);
        stub.client_arrived();
    }

    std::string one(const std::string& packet) {
        const GdbStub::Answer a = stub.answer(packet);
        EXPECT_EQ(a.payloads.size(), 1u) << packet;
        return a.payloads.empty() ? std::string() : a.payloads.back();
    }
    std::uint32_t ticks() const { return board.read_u32("ticks"); }
    std::uint32_t pc() const { return board.cpu().reg(CoreReg::PC); }
    // A continue as the session makes it: the board runs until it stops.
    Stop go_on() {
        EXPECT_EQ(stub.answer("c").next, GdbStub::Next::Run);
        return board.run_for_ns(kRunNs);
    }

    Board board;
    InputQueue inputs{board};
    GdbStub stub{board, inputs};
};

TEST_F(GdbReverseTest, OffersReverseStepAndContinue) {
    begin(1000);
    const std::string supported = one("qSupported:multiprocess+");
    EXPECT_NE(supported.find("ReverseStep+"), std::string::npos);
    EXPECT_NE(supported.find("ReverseContinue+"), std::string::npos);
}

// Steps across ticks (exception entries among them) and IT blocks: back
// through every state in turn to the history's start, then forward through
// the same ones.
TEST_F(GdbReverseTest, StepsBackThroughEachStateAndForwardThroughTheSameAgain) {
    begin(100);
    std::vector<std::string> states{one("g")};
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(one("s"), "S05");
        states.push_back(one("g"));
    }
    ASSERT_GE(ticks(), 2u);  // 300 steps of 100-cycle ticks' handlers and the loop
    for (std::size_t i = states.size() - 1; i-- > 0;) {
        ASSERT_EQ(one("bs"), "S05") << i;
        ASSERT_EQ(one("g"), states[i]) << i;
    }
    EXPECT_EQ(ticks(), 0u);
    EXPECT_EQ(one("bs"), "T05replaylog:begin;");
    EXPECT_EQ(one("g"), states[0]);
    for (std::size_t i = 1; i < states.size(); ++i) {
        ASSERT_EQ(one("s"), "S05") << i;
        ASSERT_EQ(one("g"), states[i]) << i;
    }
}

TEST_F(GdbReverseTest, ContinuesBackToEachTickAndForwardToTheEnd) {
    begin(1000);
    const std::uint32_t handler = board.symbol("SysTick_Handler").address;
    ASSERT_EQ(one("Z0," + packet_hex(handler) + ",2"), "OK");
    // The key goes down at the first entry: P1.20 low from there on.
    ASSERT_EQ(go_on(), Stop::Breakpoint);
    inputs.push({.kind = BoardInput::Kind::KeyDown});
    for (int i = 0; i < 2; ++i) ASSERT_EQ(go_on(), Stop::Breakpoint);
    ASSERT_EQ(ticks(), 2u);  // the third tick's handler, before it counts
    const std::string end = one("g");

    // Back at each earlier entry of the handler, before it counted, with
    // the key as it was then.
    for (const std::uint32_t counted : {1u, 0u}) {
        ASSERT_EQ(one("bc"), "S05");
        EXPECT_EQ(pc(), handler);
        EXPECT_EQ(ticks(), counted);
        EXPECT_EQ(board.pin(1, 20), counted == 0) << counted;
    }
    EXPECT_EQ(one("bc"), "T05replaylog:begin;");
    EXPECT_EQ(ticks(), 0u);
    // Writes would change the past: refused while GDB looks at it.
    EXPECT_EQ(one("M" + packet_hex(board.symbol("ticks").address) + ",4:05000000"), "E01");

    // Forwards along the history: the first entry, the second, then the end.
    for (const std::uint32_t counted : {0u, 1u, 2u}) {
        ASSERT_EQ(one("c"), "S05");
        EXPECT_EQ(pc(), handler);
        EXPECT_EQ(ticks(), counted);
        EXPECT_EQ(board.pin(1, 20), counted == 0) << counted;
    }
    EXPECT_EQ(one("g"), end);
    // At the end, the run goes on live.
    EXPECT_EQ(go_on(), Stop::Breakpoint);
    EXPECT_EQ(ticks(), 3u);
}

TEST_F(GdbReverseTest, AWatchpointGoingBackStopsAfterTheWriteThatChangedTheValue) {
    begin(1000);
    const std::uint32_t handler = board.symbol("SysTick_Handler").address;
    ASSERT_EQ(one("Z0," + packet_hex(handler) + ",2"), "OK");
    for (int i = 0; i < 3; ++i) ASSERT_EQ(go_on(), Stop::Breakpoint);
    ASSERT_EQ(one("z0," + packet_hex(handler) + ",2"), "OK");
    const std::uint32_t at = board.symbol("ticks").address;
    ASSERT_EQ(one("Z2," + packet_hex(at) + ",4"), "OK");

    // The second tick's str: the value written, the str the last instruction
    // done (the handler's fourth: ldr, ldr, adds, str), which GDB steps back
    // over to show the value before it.
    char watch[32];
    std::snprintf(watch, sizeof watch, "T05watch:%x;", at);
    ASSERT_EQ(one("bc"), watch);
    EXPECT_EQ(ticks(), 2u);
    EXPECT_EQ(pc(), handler + 8);  // two 2-byte ldr, adds, str
    ASSERT_EQ(one("bs"), "S05");
    EXPECT_EQ(ticks(), 1u);
    EXPECT_EQ(pc(), handler + 6);
}

TEST_F(GdbReverseTest, AnInputInThePastBringsTheBoardBackToTheEndFirst) {
    begin(1000);
    const std::uint32_t handler = board.symbol("SysTick_Handler").address;
    ASSERT_EQ(one("Z0," + packet_hex(handler) + ",2"), "OK");
    for (int i = 0; i < 2; ++i) ASSERT_EQ(go_on(), Stop::Breakpoint);
    const std::string end = one("g");
    ASSERT_EQ(one("bc"), "S05");
    ASSERT_EQ(ticks(), 0u);
    inputs.push({.kind = BoardInput::Kind::KeyDown});
    EXPECT_EQ(one("g"), end);
    EXPECT_EQ(ticks(), 1u);
    EXPECT_TRUE(board.key_down());
}

// Bounded to about three snapshots of the loop, a second of history keeps
// its last 0.2 to 0.3 s: its start has moved on.
TEST(GdbReverseHistory, KeepsWithinItsBoundByDroppingItsOldestPart) {
    Board board;
    board.load(testing::test_image("debug"));
    StateWriter one_snapshot;
    board.save(one_snapshot);
    ReverseHistory history(board, 3 * one_snapshot.bytes().size() + 1024);
    while (board.ns() < 1'000'000'000) board.run_for_ns(10'000'000);
    EXPECT_LE(history.bytes(), 3 * one_snapshot.bytes().size() + 1024);
    EXPECT_EQ(history.snapshots(), 3u);
    EXPECT_TRUE(history.continue_back().at_start);
    EXPECT_EQ(board.ns(), 700'000'000u);  // snapshots at 0.7, 0.8 and 0.9 s
    history.return_to_end();
    EXPECT_EQ(board.ns(), 1'000'000'000u);
}

}  // namespace gdb_reverse_test
}  // namespace vboard::cli
