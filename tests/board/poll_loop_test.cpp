// Which blocks are poll loops: the Armv7-M encodings, as the assembler gives
// them, of loops the firmware polls with and of those that only look like
// them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cpu/poll_loop.h"
#include "test_name.h"

namespace vboard {
namespace poll_loop_test {

struct LoopCase {
    std::string name;
    std::vector<std::uint16_t> code;  // at address 0x100
    bool poll;
    std::uint16_t address_registers = 0;  // the registers its loads' addresses need
};

class PollLoops : public ::testing::TestWithParam<LoopCase> {};

TEST_P(PollLoops, AreTheBlocksThatLoadAndBranchBackAlone) {
    const LoopCase& c = GetParam();
    const auto loop = decode_poll_loop(c.code, 0x100);
    ASSERT_EQ(loop.has_value(), c.poll);
    if (loop) {
        EXPECT_EQ(loop->address_registers, c.address_registers);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, PollLoops,
    ::testing::Values(
        // ldr r1, [r3, #48]; lsls r1, r1, #29; bpl.n <start>
        LoopCase{"adstat_poll", {0x6B19, 0x0749, 0xD5FC}, true, 1u << 3},
        // ldr r3, [r2]; subs r3, r3, r0; cmp r3, r1; bcc.n <start>: DelayMs
        LoopCase{"tick_wait", {0x6813, 0x1A1B, 0x428B, 0xD3FB}, true, 1u << 2},
        // ldr.w r2, [r0, #48]; ubfx r2, r2, #2, #1; tst.w r2, #1; beq.w <start>
        LoopCase{"wide_forms", {0xF8D0, 0x2030, 0xF3C2, 0x0280, 0xF012, 0x0F01, 0xF43F, 0xAFF8}, true, 1u << 0},
        // ldrb r2, [r0, #20]; ands.w r2, r2, #32; cmp r2, #0; beq.n <start>: LSR.THRE
        LoopCase{"lsr_byte", {0x7D02, 0xF012, 0x0220, 0x2A00, 0xD0FA}, true, 1u << 0},
        // ldr r2, [r1, r3]; orrs r2, r4; lsrs r2, r2, #1; bcc.n <start>
        LoopCase{"register_offset", {0x58CA, 0x4322, 0x0852, 0xD3FB}, true, (1u << 1) | (1u << 3)},
        // ldr.w r2, [pc, #4]; cmp r2, #0; b.n <start>
        LoopCase{"literal", {0xF8DF, 0x2004, 0x2A00, 0xE7FB}, true, 0},
        // ldr r2, [r1]; adds r3, #1; cmp r2, #0; beq.n <start>: r3 counts the passes
        LoopCase{"counter", {0x680A, 0x3301, 0x2A00, 0xD0FB}, false},
        // ldr r2, [r1]; str r2, [r4]; cmp r2, #0; beq.n <start>
        LoopCase{"store", {0x680A, 0x6022, 0x2A00, 0xD0FB}, false},
        // ldr.w r2, [r1], #4; cmp r2, #0; beq.n <start>: the address moves
        LoopCase{"post_indexed", {0xF851, 0x2B04, 0x2A00, 0xD0FB}, false},
        // ldr r1, [r1]; cmp r1, #0; beq.n <start>: the load writes its base
        LoopCase{"base_written", {0x6809, 0x2900, 0xD0FC}, false},
        // ldr r2, [r1]; adcs r2, r2; cmp r2, #0; beq.n <start>: C read before written
        LoopCase{"carry_from_last_pass", {0x680A, 0x4152, 0x2A00, 0xD0FB}, false},
        // ldr r2, [r1]; cmp r2, #0; svc 0; beq.n <start>
        LoopCase{"svc", {0x680A, 0x2A00, 0xDF00, 0xD0FB}, false},
        // ldr r2, [r1]; cmp r2, #0; bne.n <elsewhere>
        LoopCase{"branch_elsewhere", {0x680A, 0x2A00, 0xD1DC}, false},
        // b.n <start>, alone: the idle wait, no load
        LoopCase{"branch_to_itself", {0xE7FE}, false}),
    testing::NameFrom<&LoopCase::name>{});

}  // namespace poll_loop_test
}  // namespace vboard
