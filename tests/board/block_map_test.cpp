// Accesses to the chip's blocks that the board does not model: the warning
// names the block (from the chip's memory map) and the accessing instruction
// itself, not the start of its block of code; under --strict the access is a
// precise bus fault at that instruction, which does not complete.
#include <gtest/gtest.h>

#include <cstdio>

#include "board.h"
#include "chip/block_map.h"
#include "images.h"

namespace vboard {
namespace block_map_test {

struct BlockCase {
    std::uint32_t address;
    const char* name;  // none: reserved space
};

class BlockAt : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockAt, NamesTheBlockOfTheChipsMemoryMap) {
    const BlockCase& c = GetParam();
    const ChipBlock* block = block_at(c.address);
    if (!c.name) {
        EXPECT_EQ(block, nullptr) << block->name;
        return;
    }
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->name, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, BlockAt,
    ::testing::Values(BlockCase{0x4000'0000, "WDT"}, BlockCase{0x4000'7FFC, "TIMER0"},
                      BlockCase{0x4001'4000, nullptr}, BlockCase{0x4001'8024, "PWM1"},
                      BlockCase{0x4002'8080, "GPIOINT"}, BlockCase{0x4004'4000, "CAN"},
                      BlockCase{0x4008'8008, "SSP0"}, BlockCase{0x400B'0000, "RIT"},
                      BlockCase{0x400F'C1A8, "SC"}, BlockCase{0x5000'4000, "GPDMA"},
                      BlockCase{0x5000'8000, nullptr}, BlockCase{0xE000'E010, "SysTick"},
                      BlockCase{0xE000'E100, "NVIC"}, BlockCase{0xE000'ED94, "MPU"},
                      BlockCase{0xE000'E004, "SCS"}, BlockCase{0xE000'1000, "DWT"}),
    [](const auto& info) {
        char name[16];
        std::snprintf(name, sizeof name, "At%08X", info.param.address);
        return std::string(name);
    });

// "0x0000012c (main+0x8)", from the image's symbols.
std::string at(const Board& board, const char* label) {
    const std::uint32_t pc = board.symbol(label).address, main = board.symbol("main").address;
    char text[40];
    std::snprintf(text, sizeof text, "0x%08x (main+0x%x)", pc, pc - main);
    return text;
}

TEST(UnmodelledBlock, WarnsWithTheBlockAndEachAccessingInstruction) {
    Board board;
    board.load(testing::test_image("unmodelled_block"));
    EXPECT_EQ(board.run_for_ns(1'000'000), Stop::Limit);
    ASSERT_NE(board.symbol("ssp_write").address, board.symbol("main").address);
    const std::vector<std::string> expected = {
        "SSP0 (0x40088000) is not modelled: write of 4 bytes at 0x40088008 from " + at(board, "ssp_write"),
        "SSP0 (0x40088000) is not modelled: read of 4 bytes at 0x4008800c from " + at(board, "ssp_read"),
        "bus: no register answers the write of 4 bytes at 0x40014004 from " + at(board, "reserved_write"),
    };
    EXPECT_EQ(board.diagnostics().messages(), expected);
    EXPECT_EQ(board.read_u32("after"), 8u);
}

TEST(UnmodelledBlock, IsAPreciseBusFaultAtTheInstructionWhenStrict) {
    Board board(BoardOptions{.strict = true});
    board.load(testing::test_image("unmodelled_block"));
    EXPECT_EQ(board.run_for_ns(1'000'000), Stop::Fault);
    ASSERT_TRUE(board.fault());
    const FaultReport& f = *board.fault();
    EXPECT_EQ(f.kind, "busfault") << board.describe_fault();  // escalated: FORCED
    EXPECT_EQ(f.bits, (std::vector<std::string>{"PRECISERR", "BFARVALID", "FORCED"}));
    EXPECT_EQ(f.address, 0x4008'8008u);
    EXPECT_EQ(f.pc, board.symbol("ssp_write").address) << board.describe_fault();
    EXPECT_EQ(board.read_u32("after"), 0u) << "the instruction after the fault ran";
}

}  // namespace block_map_test
}  // namespace vboard
