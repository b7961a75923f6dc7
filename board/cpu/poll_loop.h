// Poll loops: a block of Thumb code that branches back to its own start and
// whose every pass, given the same loaded values, leaves the core as the pass
// before left it, so that passes that load the same values can be counted
// rather than run (the core's fast-forward, cpu_run.cpp).
//
// A block is one when its last instruction, and only it, is a branch (B or
// B<cond>) to the block's first instruction, it loads something, and it
// holds only loads of one register (LDR, LDRB, LDRH, LDRSB, LDRSH: immediate,
// literal or register offset, no writeback, not the unprivileged forms), data
// processing on registers and immediates (MOV, MVN, AND, ORR, ORN, EOR, BIC,
// TST, TEQ, ADD, ADC, SUB, SBC, RSB, CMP, CMN, shifts, MUL, UBFX, SBFX, the
// extends) and NOP;
// it writes neither SP nor PC but by its branch; each register and each flag
// it reads is either written earlier in the block or not written in it at
// all; and each load's address comes from registers it does not write. Any
// other instruction (a store, SVC, BKPT, MSR, CPS, WFI, WFE, IT, LDREX, a
// CBZ, which cannot branch back) and the block is not one: the decoding is
// conservative. Plain decoding from the Armv7-M encodings; it knows nothing
// of the engine.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "cpu/thumb_access.h"

namespace vboard {

struct PollLoad {
    ThumbAccess access;
    std::uint32_t pc;  // the load's address, for a literal's base
};

struct PollLoop {
    std::vector<PollLoad> loads;  // in the order a pass makes them
    std::uint16_t address_registers = 0;  // bit n: rn the addresses need
};

// Whether the block of `code` at `address` is a poll loop, and its loads.
std::optional<PollLoop> decode_poll_loop(std::span<const std::uint16_t> code, std::uint32_t address);

}  // namespace vboard
