// The data access of each Thumb load and store the instruction checks see:
// where it starts, how many bytes each transfer moves, how many transfers,
// load or store, and whether it must be aligned whatever CCR.UNALIGN_TRP
// says. Encodings and addresses worked out from the Armv7-M encodings.
#include "cpu/thumb_access.h"

#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

#include "test_name.h"

namespace vboard {
namespace thumb_access_test {

enum class Kind { Load, Store };

struct AccessCase {
    const char* name;
    std::uint16_t hw1;
    std::uint16_t hw2;  // of a 32-bit instruction; else the next one's, not to be read
    std::vector<std::pair<unsigned, std::uint32_t>> registers;  // those it reads
    std::uint32_t pc;
    Kind kind;
    unsigned size;  // bytes of each transfer
    unsigned count;
    bool always_aligned;
    std::uint32_t address;  // of the first transfer
};

void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.name; }

// Registers the instruction should not read hold addresses far from any row's.
std::array<std::uint32_t, 15> registers(const std::vector<std::pair<unsigned, std::uint32_t>>& set) {
    std::array<std::uint32_t, 15> r{};
    for (unsigned n = 0; n < r.size(); ++n) r[n] = 0xC000'0000 + 0x0100'0000 * n;
    for (auto [n, value] : set) r[n] = value;
    return r;
}

constexpr std::uint16_t kNext = 0xFFFF;  // after a 16-bit instruction
constexpr std::uint32_t kRam = 0x2000'0000, kStackTop = 0x1000'8000;
constexpr unsigned kSp = 13;
constexpr Kind kLoad = Kind::Load, kStore = Kind::Store;

class ThumbAccessDecode : public ::testing::TestWithParam<AccessCase> {};

TEST_P(ThumbAccessDecode, GivesTheAddressSizeAndKind) {
    const AccessCase& c = GetParam();
    const std::optional<ThumbAccess> a = decode_access(c.hw1, c.hw2);
    ASSERT_TRUE(a) << std::hex << c.hw1 << " " << c.hw2;
    EXPECT_EQ(a->load, c.kind == Kind::Load);
    EXPECT_EQ(a->size, c.size);
    EXPECT_EQ(a->count, c.count);
    EXPECT_EQ(a->always_aligned, c.always_aligned);
    EXPECT_EQ(access_address(*a, registers(c.registers), c.pc), c.address) << std::hex << c.address;
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, ThumbAccessDecode,
    ::testing::Values(
        // 16-bit, immediate offset: imm5 scaled by the size.
        AccessCase{"LdrImmediate16", 0x6888, kNext, {{1, kRam + 0x100}}, 0, kLoad, 4, 1, false, kRam + 0x108},
        AccessCase{"StrImmediate16Largest", 0x67DA, kNext, {{3, kRam}}, 0, kStore, 4, 1, false, kRam + 124},
        AccessCase{"LdrbImmediate16", 0x7FC8, kNext, {{1, kRam + 1}}, 0, kLoad, 1, 1, false, kRam + 32},
        AccessCase{"StrbImmediate16", 0x70C8, kNext, {{1, kRam}}, 0, kStore, 1, 1, false, kRam + 3},
        AccessCase{"LdrhImmediate16Largest", 0x8FC8, kNext, {{1, kRam}}, 0, kLoad, 2, 1, false, kRam + 62},
        AccessCase{"StrhImmediate16", 0x806C, kNext, {{5, kRam + 1}}, 0, kStore, 2, 1, false, kRam + 3},
        // 16-bit, register offset: each of the eight opcodes.
        AccessCase{"StrRegister16", 0x5088, kNext, {{1, kRam}, {2, 0x102}}, 0, kStore, 4, 1, false, kRam + 0x102},
        AccessCase{"StrhRegister16", 0x5288, kNext, {{1, kRam}, {2, 0x102}}, 0, kStore, 2, 1, false, kRam + 0x102},
        AccessCase{"StrbRegister16", 0x5488, kNext, {{1, kRam}, {2, 0x102}}, 0, kStore, 1, 1, false, kRam + 0x102},
        AccessCase{"LdrsbRegister16", 0x5688, kNext, {{1, kRam}, {2, 0x102}}, 0, kLoad, 1, 1, false, kRam + 0x102},
        AccessCase{"LdrRegister16", 0x5888, kNext, {{1, kRam}, {2, 0x102}}, 0, kLoad, 4, 1, false, kRam + 0x102},
        AccessCase{"LdrhRegister16", 0x5A88, kNext, {{1, kRam}, {2, 0x102}}, 0, kLoad, 2, 1, false, kRam + 0x102},
        AccessCase{"LdrbRegister16", 0x5C88, kNext, {{1, kRam}, {2, 0x102}}, 0, kLoad, 1, 1, false, kRam + 0x102},
        // LDRSH r5, [r6, r7], the index negative.
        AccessCase{"LdrshRegister16NegativeIndex", 0x5FF5, kNext, {{6, kRam + 0x10}, {7, 0xFFFF'FFFE}}, 0, kLoad, 2,
                   1, false, kRam + 0x0E},
        // 16-bit, PC and SP relative: the PC is the instruction's address
        // + 4, word aligned.
        AccessCase{"LdrLiteral16FromAHalfwordAddress", 0x48FF, kNext, {}, 0x1002, kLoad, 4, 1, false, 0x1004 + 1020},
        AccessCase{"LdrSpRelative16Largest", 0x98FF, kNext, {{kSp, kStackTop}}, 0, kLoad, 4, 1, false,
                   kStackTop + 1020},
        AccessCase{"StrSpRelative16", 0x9101, kNext, {{kSp, kStackTop}}, 0, kStore, 4, 1, false, kStackTop + 4},
        // 16-bit, multiple: PUSH starts 4 bytes a register below SP; LR
        // and PC count.
        AccessCase{"PushWithLr", 0xB5F0, kNext, {{kSp, kStackTop}}, 0, kStore, 4, 5, true, kStackTop - 20},
        AccessCase{"PopWithPc", 0xBD10, kNext, {{kSp, kStackTop - 8}}, 0, kLoad, 4, 2, true, kStackTop - 8},
        AccessCase{"Stm16", 0xC00E, kNext, {{0, kRam + 0x12}}, 0, kStore, 4, 3, true, kRam + 0x12},
        AccessCase{"Ldm16", 0xCF0F, kNext, {{7, kRam + 0x40}}, 0, kLoad, 4, 4, true, kRam + 0x40},
        // 32-bit, immediate offsets: imm12 added; imm8 added or
        // subtracted, before (offset, pre-index) or not at all (post-index).
        AccessCase{"LdrImmediate12Largest", 0xF8D1, 0x0FFF, {{1, kRam}}, 0, kLoad, 4, 1, false, kRam + 4095},
        AccessCase{"StrbImmediate12", 0xF884, 0x3001, {{4, kRam}}, 0, kStore, 1, 1, false, kRam + 1},
        AccessCase{"LdrshImmediate12", 0xF9B5, 0x2006, {{5, kRam}}, 0, kLoad, 2, 1, false, kRam + 6},
        AccessCase{"StrhImmediate8PreIndexSubtract", 0xF822, 0x1D03, {{2, kRam + 0x10}}, 0, kStore, 2, 1, false,
                   kRam + 0x0D},
        AccessCase{"LdrImmediate8PostIndex", 0xF851, 0x0B04, {{1, kRam + 2}}, 0, kLoad, 4, 1, false, kRam + 2},
        AccessCase{"LdrbImmediate8OffsetSubtractLargest", 0xF811, 0x0CFF, {{1, kRam + 0x100}}, 0, kLoad, 1, 1, false,
                   kRam + 1},
        AccessCase{"LdrtUnprivileged", 0xF851, 0x0E08, {{1, kRam}}, 0, kLoad, 4, 1, false, kRam + 8},
        // 32-bit, register offset shifted left by imm2.
        AccessCase{"StrRegisterShifted", 0xF841, 0x0022, {{1, kRam}, {2, 0x41}}, 0, kStore, 4, 1, false,
                   kRam + 0x104},
        AccessCase{"LdrhRegisterShiftedByThree", 0xF834, 0x3035, {{4, kRam + 1}, {5, 2}}, 0, kLoad, 2, 1, false,
                   kRam + 0x11},
        // 32-bit literals: U adds or subtracts imm12.
        AccessCase{"LdrLiteral32Add", 0xF8DF, 0x0FFF, {}, 0x1002, kLoad, 4, 1, false, 0x1004 + 4095},
        AccessCase{"LdrbLiteral32Subtract", 0xF81F, 0x1004, {}, 0x1000, kLoad, 1, 1, false, 0x1000},
        // LDRD, STRD: imm8 x 4, one 8-byte transfer, word aligned always.
        AccessCase{"LdrdImmediateOffset", 0xE9D2, 0x0102, {{2, kRam}}, 0, kLoad, 8, 1, true, kRam + 8},
        AccessCase{"StrdPreIndexSubtract", 0xE96D, 0x4504, {{kSp, kStackTop}}, 0, kStore, 8, 1, true,
                   kStackTop - 16},
        AccessCase{"LdrdPostIndex", 0xE872, 0x0102, {{2, kRam + 4}}, 0, kLoad, 8, 1, true, kRam + 4},
        AccessCase{"LdrdLiteralSubtract", 0xE95F, 0x0102, {}, 0x1002, kLoad, 8, 1, true, 0x1004 - 8},
        // 32-bit multiple: IA from the base, DB 4 bytes a register below.
        AccessCase{"StmiaWideWithLr", 0xE8A0, 0x4006, {{0, kRam}}, 0, kStore, 4, 3, true, kRam},
        AccessCase{"LdmdbWide", 0xE910, 0x000E, {{0, kRam + 0x100}}, 0, kLoad, 4, 3, true, kRam + 0xF4},
        AccessCase{"PushWide", 0xE92D, 0x4FF0, {{kSp, kStackTop}}, 0, kStore, 4, 9, true, kStackTop - 36},
        AccessCase{"PopWideWithPc", 0xE8BD, 0x8FF0, {{kSp, kStackTop - 36}}, 0, kLoad, 4, 9, true, kStackTop - 36},
        // Exclusives: LDREX and STREX take imm8 x 4; the byte and halfword
        // forms none.
        AccessCase{"LdrexImmediateOffset", 0xE851, 0x0F01, {{1, kRam}}, 0, kLoad, 4, 1, true, kRam + 4},
        AccessCase{"Strex", 0xE841, 0x0200, {{1, kRam + 0x20}}, 0, kStore, 4, 1, true, kRam + 0x20},
        AccessCase{"Ldrexb", 0xE8D1, 0x0F4F, {{1, kRam + 3}}, 0, kLoad, 1, 1, true, kRam + 3},
        AccessCase{"Strexh", 0xE8C1, 0x0F52, {{1, kRam + 2}}, 0, kStore, 2, 1, true, kRam + 2}),
    testing::NameFrom<&AccessCase::name>());

struct RefusedCase {
    const char* name;
    std::uint16_t hw1, hw2;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class ThumbAccessRefuse : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ThumbAccessRefuse, MakesNoAccess) {
    EXPECT_FALSE(decode_access(GetParam().hw1, GetParam().hw2));
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, ThumbAccessRefuse,
    ::testing::Values(
        RefusedCase{"AddsRegister16", 0x1888, kNext},           // ADDS r0, r1, r2
        RefusedCase{"AdrIsAnAddressNotAnAccess", 0xA001, kNext},  // ADR r0, #4
        RefusedCase{"AddSpImmediate16", 0xA801, kNext},         // ADD r0, sp, #4
        RefusedCase{"Branch16", 0xE7FE, kNext},                 // B .
        RefusedCase{"Bl", 0xF000, 0xF800},
        RefusedCase{"AddWideShiftedRegister", 0xEB01, 0x0002},  // ADD.W r0, r1, r2
        RefusedCase{"Udiv", 0xFBB1, 0xF0F2},                    // UDIV r0, r1, r2
        RefusedCase{"PldImmediate", 0xF890, 0xF004},            // PLD [r0, #4]
        RefusedCase{"PliImmediate", 0xF990, 0xF004},            // PLI [r0, #4]
        RefusedCase{"Tbb", 0xE8D0, 0xF001},                     // TBB [r0, r1]
        RefusedCase{"Tbh", 0xE8D0, 0xF011},                     // TBH [r0, r1, LSL #1]
        RefusedCase{"LoadStoreMultipleOp00IsUndefined", 0xE810, 0x000E},
        RefusedCase{"LoadStoreMultipleOp11IsUndefined", 0xE990, 0x000E},
        RefusedCase{"SingleTransferSize11IsUndefined", 0xF8E1, 0x0004},
        RefusedCase{"StoreWithTheSignBitIsUndefined", 0xF9C1, 0x0004},       // STR.W, S set
        RefusedCase{"LdrWithTheSignBitIsUndefined", 0xF9D1, 0x0004},         // LDR.W, S set
        RefusedCase{"StorePcRelativeIsUndefined", 0xF8CF, 0x0004},           // STR.W r0, [pc, #4]
        RefusedCase{"Imm8WithoutIndexOrWritebackIsUndefined", 0xF851, 0x0A04}),  // LDR, P and W clear
    testing::NameFrom<&RefusedCase::name>());

TEST(ThumbDivide, GivesTheDivisorOfUdivAndSdivOnly) {
    EXPECT_EQ(decode_divide(0xFBB1, 0xF0F2), 2);   // UDIV r0, r1, r2
    EXPECT_EQ(decode_divide(0xFB94, 0xF3FB), 11);  // SDIV r3, r4, r11
    EXPECT_FALSE(decode_divide(0xFB01, 0xF002));   // MUL.W r0, r1, r2
    EXPECT_FALSE(decode_divide(0x6888, kNext));    // LDR r0, [r1, #8]
}

}  // namespace thumb_access_test
}  // namespace vboard
