// Stores to RAM and code in RAM. Each kind of store the core makes lands in
// RAM, little-endian. Code the firmware writes into RAM runs as it was last
// written: a function copied into RAM and replaced by another, an
// instruction rewritten each turn of a loop, and a data store beside code
// that has run. In both RAMs: the local SRAM at 0x10000000 and the AHB SRAM
// at 0x2007C000, which the Cortex-M3 fetches from over its system bus.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <tuple>

#include "board.h"
#include "images.h"

namespace vboard {
namespace ram_code_test {

constexpr Cycles kBudget = 100'000;
constexpr std::uint32_t kAhbSram = 0x2007'C000;

struct RamCase {
    const char* name;
    bool ahb;  // the AHB SRAM, else the image's buffer in the local SRAM
};

class RamCode : public ::testing::TestWithParam<RamCase> {
protected:
    void SetUp() override {
        board.load(testing::test_image("ram_code"));
        ASSERT_EQ(board.run_to("idle", 10'000), Stop::Breakpoint);
        where = GetParam().ahb ? kAhbSram : board.symbol("ram_code").address;
    }
    std::uint32_t call(const char* function, std::vector<std::uint32_t> args) {
        const CallResult r = board.call(function, std::move(args), kBudget);
        EXPECT_TRUE(r.ok) << function << ": " << r.error << " " << board.describe_fault();
        return r.value;
    }
    Board board;
    std::uint32_t where = 0;
};

TEST_P(RamCode, AFunctionReplacedInRamRunsItsReplacement) {
    // movs r0, #1 runs, then movs r0, #2 copied over it: 1 | 2 << 8.
    EXPECT_EQ(call("replace_and_call", {where}), 0x0201u);
    // And again from the test port, the code in RAM now that of return_2.
    EXPECT_EQ(call("replace_and_call", {where}), 0x0201u);
}

TEST_P(RamCode, AnInstructionRewrittenEachTurnRunsAsLastWritten) {
    // Turns 9 down to 0, each movs r0, #turn: 9 + 8 + ... + 0.
    EXPECT_EQ(call("rewrite_each_turn", {where, 10}), 45u);
    // Left as movs r0, #0 by the last turn; one turn writes it again.
    EXPECT_EQ(call("rewrite_each_turn", {where, 1}), 0u);
}

TEST_P(RamCode, AStoreBesideCodeLeavesTheCodeAndLandsInRam) {
    EXPECT_EQ(call("store_beside_code", {where}), 0x0202u);
    std::uint32_t word = 0;
    ASSERT_TRUE(board.cpu().read_memory(where + 8, &word, sizeof word));
    EXPECT_EQ(word, 0xDEAD'BEEFu);
}

struct StoreCase {
    const char* function;
    std::array<std::uint8_t, 8> bytes;  // the 8 bytes after it, little-endian
};

class RamStore : public ::testing::TestWithParam<std::tuple<StoreCase, RamCase>> {};

TEST_P(RamStore, LandsInRamLittleEndian) {
    const auto& [store, ram] = GetParam();
    Board board;
    board.load(testing::test_image("ram_stores"));
    ASSERT_EQ(board.run_to("idle", 10'000), Stop::Breakpoint);
    const std::uint32_t at = ram.ahb ? kAhbSram + 0x100 : 0x1000'0100;
    const std::array<std::uint8_t, 8> zero{};
    ASSERT_TRUE(board.cpu().write_memory(at, zero.data(), zero.size()));
    const CallResult r = board.call(store.function, {at}, kBudget);
    ASSERT_TRUE(r.ok) << r.error << " " << board.describe_fault();
    std::array<std::uint8_t, 8> bytes{};
    ASSERT_TRUE(board.cpu().read_memory(at, bytes.data(), bytes.size()));
    EXPECT_EQ(bytes, store.bytes);
    if (std::string(store.function) == "store_exclusive") {
        EXPECT_EQ(r.value, 0u);  // STREX's status: the store made
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachKind, RamStore,
    ::testing::Combine(
        ::testing::Values(StoreCase{"store_word", {0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0}},
                          StoreCase{"store_word_unaligned", {0, 0x11, 0x22, 0x33, 0x44, 0, 0, 0}},
                          StoreCase{"store_halfword", {0, 0, 0x11, 0x22, 0, 0, 0, 0}},
                          StoreCase{"store_byte", {0, 0, 0, 0, 0, 0xAB, 0, 0}},
                          StoreCase{"store_double", {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
                          StoreCase{"store_multiple", {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
                          StoreCase{"store_exclusive", {0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0}}),
        ::testing::Values(RamCase{"LocalSram", false}, RamCase{"AhbSram", true})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).function) + "_" + std::get<1>(info.param).name;
    });

INSTANTIATE_TEST_SUITE_P(BothRams, RamCode,
                         ::testing::Values(RamCase{"LocalSram", false}, RamCase{"AhbSram", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace ram_code_test
}  // namespace vboard
