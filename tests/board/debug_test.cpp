// What a debugger does with the board: breakpoints, single steps, halts, and
// memory read and written where that has no side effects.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "board.h"
#include "images.h"
#include "chip/memory_map.h"

namespace vboard {
namespace debug_test {

// Far longer than any stop these tests wait for.
constexpr std::uint64_t kRunNs = 1'000'000;
// Instructions of one pass of debug.S's loop.
constexpr std::uint64_t kPassLength = 10;

class DebugImage : public ::testing::Test {
protected:
    void SetUp() override { board.load(testing::test_image("debug")); }

    std::uint32_t at(const char* label) const { return board.symbol(label).address; }
    std::uint32_t reg(CoreReg r) const { return board.cpu().reg(r); }
    std::uint32_t pc() const { return reg(CoreReg::PC); }
    std::uint64_t instructions() const { return board.cpu().instructions(); }

    // r4 as the loop leaves it before the eor of pass `pass`.
    static std::uint32_t mix_before(std::uint32_t pass) {
        std::uint32_t r4 = 0;
        for (std::uint32_t p = 1; p < pass; ++p) r4 ^= p * (p + 1) / 2;
        return r4;
    }

    // The loop's registers after `pass` passes up to the eor of the next.
    void expect_loop_state(std::uint32_t pass) {
        EXPECT_EQ(reg(CoreReg::R0), pass);
        EXPECT_EQ(reg(CoreReg::R1), pass * (pass + 1) / 2);
        EXPECT_EQ(reg(CoreReg::R2) + reg(CoreReg::R3), pass);
        EXPECT_EQ(reg(CoreReg::R4), mix_before(pass));
    }

    void start_ticks(std::uint32_t period) { ASSERT_TRUE(board.call("start_ticks", {period}, 1000).ok); }

    Board board;
};

TEST_F(DebugImage, BreakpointStopsBeforeItsInstructionAndContinuingRunsIt) {
    board.add_breakpoint(at("after_it"));
    for (std::uint32_t pass = 1; pass <= 4; ++pass) {
        ASSERT_EQ(board.run_for_ns(kRunNs), Stop::Breakpoint) << "pass " << pass;
        EXPECT_EQ(pc(), at("after_it"));
        expect_loop_state(pass);  // the eor at the breakpoint is still to come
    }
}

TEST_F(DebugImage, StopsCountTheInstructionsAndCyclesThatRan) {
    // One in the middle of a translated block, one at a block's start.
    for (const char* label : {"after_it", "loop_top"}) {
        SCOPED_TRACE(label);
        Board fresh;
        fresh.load(testing::test_image("debug"));
        fresh.add_breakpoint(at(label));
        ASSERT_EQ(fresh.run_for_ns(kRunNs), Stop::Breakpoint);
        for (int hit = 0; hit < 3; ++hit) {
            const std::uint64_t instructions = fresh.cpu().instructions();
            const Cycles cycles = fresh.clock().now();
            ASSERT_EQ(fresh.run_for_ns(kRunNs), Stop::Breakpoint);
            EXPECT_EQ(fresh.cpu().instructions() - instructions, kPassLength);
            EXPECT_EQ(fresh.clock().now() - cycles, kPassLength);
        }
    }
}

TEST_F(DebugImage, BreakpointsComeAndGoOnCodeThatHasRun) {
    ASSERT_EQ(board.run_for_ns(kRunNs), Stop::Limit);
    const std::uint32_t passes = reg(CoreReg::R0);
    EXPECT_GT(passes, 100u);
    board.add_breakpoint(at("after_it"));
    ASSERT_EQ(board.run_for_ns(kRunNs), Stop::Breakpoint);
    EXPECT_EQ(pc(), at("after_it"));
    EXPECT_EQ(reg(CoreReg::R0), passes + 1);
    board.remove_breakpoint(at("after_it"));
    // Runs that end on their time limit go on where the last one stopped.
    for (int run = 0; run < 3; ++run) {
        EXPECT_EQ(board.run_for_ns(kRunNs), Stop::Limit);
        const std::uint32_t pass = reg(CoreReg::R0);
        EXPECT_EQ(reg(CoreReg::R1), pass * (pass + 1) / 2);
        EXPECT_EQ(reg(CoreReg::R2) + reg(CoreReg::R3), pass);
    }
    EXPECT_GT(reg(CoreReg::R0), passes + 300);
}

// The engine can neither stop nor resume inside an IT block: a breakpoint on
// an instruction the IT covers is passed over, one on the IT itself stops.
TEST_F(DebugImage, BreakpointInsideAnItBlockIsPassedOver) {
    board.add_breakpoint(at("it_then"));
    EXPECT_EQ(board.run_for_ns(kRunNs), Stop::Limit);
    const std::uint32_t passes = reg(CoreReg::R0);
    EXPECT_GT(passes, 100u);
    EXPECT_EQ(reg(CoreReg::R2), 2u);  // passes 1 and 2 took the then-arm
    EXPECT_EQ(reg(CoreReg::R3), passes - 2);

    board.add_breakpoint(at("it_start"));
    EXPECT_EQ(board.run_for_ns(kRunNs), Stop::Breakpoint);
    EXPECT_EQ(pc(), at("it_start"));
}

TEST_F(DebugImage, StepsOneInstructionAndAnItBlockAsOne) {
    board.add_breakpoint(at("loop_top"));  // steps pass over it
    // A pass run first: the steps go through code a run translated.
    ASSERT_EQ(board.run_for_ns(kRunNs), Stop::Breakpoint);
    ASSERT_EQ(board.run_for_ns(kRunNs), Stop::Breakpoint);
    struct Step {
        std::uint32_t to;
        std::uint64_t instructions;
    };
    const std::uint32_t top = at("loop_top"), branch = at("before_branch");
    const Step pass[] = {{top + 2, 1},   {top + 4, 1},    {at("it_start"), 1}, {at("after_it"), 3},
                         {branch, 1},    {branch + 2, 1}, {branch + 4, 1},      {top, 1}};
    for (int round = 0; round < 2; ++round) {
        for (const Step& s : pass) {
            const std::uint32_t from = pc();
            const std::uint64_t instructions = this->instructions();
            const Cycles cycles = board.clock().now();
            ASSERT_EQ(board.step(), Stop::Stepped);
            ASSERT_EQ(pc(), s.to) << "from " << std::hex << from;
            EXPECT_EQ(this->instructions() - instructions, s.instructions) << "from " << std::hex << from;
            EXPECT_EQ(board.clock().now() - cycles, s.instructions) << "from " << std::hex << from;
        }
    }
    EXPECT_EQ(reg(CoreReg::R0), 3u);
    EXPECT_EQ(reg(CoreReg::R2) + reg(CoreReg::R3), 3u);
}

TEST_F(DebugImage, StepIntoADueExceptionEndsOnTheHandlersFirstInstruction) {
    // Passes run first, so that the return from the handler is to code a
    // run translated.
    board.add_breakpoint(at("after_it"));
    for (int pass = 0; pass < 3; ++pass) ASSERT_EQ(board.run_for_ns(kRunNs), Stop::Breakpoint);
    board.remove_breakpoint(at("after_it"));
    start_ticks(200);
    std::uint32_t interrupted = 0;
    std::uint64_t instructions = 0;
    for (int i = 0; i < 1000 && board.cpu().ipsr() == 0; ++i) {
        interrupted = pc();
        instructions = this->instructions();
        ASSERT_EQ(board.step(), Stop::Stepped);
    }
    ASSERT_EQ(board.cpu().ipsr(), unsigned{kSysTick});
    EXPECT_EQ(pc(), at("SysTick_Handler"));
    EXPECT_EQ(this->instructions(), instructions);  // the entry was the whole step
    EXPECT_EQ(board.read_u32("ticks"), 0u);

    for (int i = 0; i < 100 && board.cpu().ipsr() != 0; ++i) ASSERT_EQ(board.step(), Stop::Stepped);
    EXPECT_EQ(board.cpu().ipsr(), 0u);
    EXPECT_EQ(pc(), interrupted);
    EXPECT_EQ(board.read_u32("ticks"), 1u);
}

TEST_F(DebugImage, TicksGoOnAroundBreakpointStopsWithoutDisturbingTheLoop) {
    start_ticks(97);  // prime to the pass, so that ticks land everywhere
    board.add_breakpoint(at("after_it"));
    constexpr std::uint32_t kPasses = 300;
    for (std::uint32_t pass = 1; pass <= kPasses; ++pass)
        ASSERT_EQ(board.run_for_ns(kRunNs), Stop::Breakpoint) << "pass " << pass;
    expect_loop_state(kPasses);
    EXPECT_GT(board.read_u32("ticks"), 20u);
}

TEST_F(DebugImage, HaltRequestedBeforeARunStopsItWhereItIs) {
    board.add_breakpoint(at("loop_top"));
    ASSERT_EQ(board.run_for_ns(kRunNs), Stop::Breakpoint);
    const std::uint64_t instructions = this->instructions();
    board.request_halt();
    EXPECT_EQ(board.run_for_ns(kRunNs), Stop::Halted);
    EXPECT_EQ(pc(), at("loop_top"));
    EXPECT_EQ(this->instructions(), instructions);
    // Once: the next run goes on.
    EXPECT_EQ(board.run_for_ns(kRunNs), Stop::Breakpoint);
    EXPECT_EQ(reg(CoreReg::R0), 1u);
}

TEST_F(DebugImage, HaltRequestedDuringARunStopsAtTheNextBlock) {
    constexpr std::uint32_t kFio1Set = map::kGpio + 0x38;
    bool asked = false;
    board.set_access_observer([&](const BusAccess& a) {
        if (a.write && a.address == kFio1Set && !asked) {
            asked = true;
            board.request_halt();
        }
    });
    start_ticks(1000);
    EXPECT_EQ(board.run_for_ns(kRunNs), Stop::Halted);
    // Stopped as the handler returned: the first tick's, not a later one.
    EXPECT_EQ(board.read_u32("ticks"), 1u);
    EXPECT_EQ(board.cpu().ipsr(), 0u);
    const Symbol* f = board.image().symbols().function_at(pc());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->name, "main");
    EXPECT_EQ(board.run_for_ns(kRunNs), Stop::Limit);
    EXPECT_GT(board.read_u32("ticks"), 1u);
}

TEST_F(DebugImage, ReadsFlashRamAndBootRom) {
    std::array<std::uint8_t, 8> vectors{};
    ASSERT_TRUE(board.read_memory(map::kFlashBase, vectors));
    const std::vector<std::uint8_t>& flash = board.image().segments().front().bytes;
    EXPECT_TRUE(std::equal(vectors.begin(), vectors.end(), flash.begin()));

    const std::array<std::uint8_t, 4> value{0x78, 0x56, 0x34, 0x12};
    ASSERT_TRUE(board.write_memory(at("ticks"), value));
    EXPECT_EQ(board.read_u32("ticks"), 0x12345678u);

    std::array<std::uint8_t, 2> trap{};
    ASSERT_TRUE(board.read_memory(map::kReturnTrap, trap));
    EXPECT_EQ(trap[0] | trap[1] << 8, 0xE7FE);  // b .
}

TEST_F(DebugImage, RefusesPeripheralsAndUnmappedSpaceWithoutTouchingAModel) {
    std::vector<BusAccess> accesses;
    board.set_access_observer([&](const BusAccess& a) { accesses.push_back(a); });
    struct Range {
        std::uint32_t address;
        std::size_t size;
    };
    for (const Range r : {Range{map::kUart0, 4}, Range{map::kUart0 + 0x14, 1}, Range{map::kSysTick, 16},
                          Range{map::kGpio + 0x14, 4}, Range{map::kAdc, 4}, Range{0x3000'0000, 4},
                          Range{map::kRamBase + map::kRamSize - 2, 4}}) {
        std::vector<std::uint8_t> bytes(r.size);
        EXPECT_FALSE(board.read_memory(r.address, bytes)) << std::hex << r.address;
        EXPECT_FALSE(board.write_memory(r.address, bytes)) << std::hex << r.address;
    }
    EXPECT_TRUE(accesses.empty());
}

TEST_F(DebugImage, WrittenCodeRunsAndIsTimedAsWritten) {
    board.add_breakpoint(at("loop_top"));
    ASSERT_EQ(board.run_for_ns(kRunNs), Stop::Breakpoint);
    ASSERT_EQ(board.run_for_ns(kRunNs), Stop::Breakpoint);  // the whole loop translated
    // The two nops become one wide instruction: mov.w r5, #42.
    const std::array<std::uint8_t, 4> mov{0x4F, 0xF0, 0x2A, 0x05};
    ASSERT_TRUE(board.write_memory(at("before_branch"), mov));
    const std::uint64_t instructions = this->instructions();
    ASSERT_EQ(board.run_for_ns(kRunNs), Stop::Breakpoint);
    EXPECT_EQ(reg(CoreReg::R5), 42u);
    EXPECT_EQ(this->instructions() - instructions, kPassLength - 1);
}

}  // namespace debug_test
}  // namespace vboard
