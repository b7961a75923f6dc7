// The data accesses and divisions of Thumb-2 instructions, decoded for the
// checks the engine does not make (an unaligned LDM, a division by zero with
// CCR.DIV_0_TRP) and to find which instruction of a block a data abort came
// from; and the walk over a stretch of code that counts its instructions and
// follows its IT blocks. Plain decoding, from the Armv7-M encodings; it knows
// nothing of the engine.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace vboard {

struct ThumbAccess {
    bool load = false;          // else a store
    std::uint8_t size = 4;      // bytes of each transfer: 1, 2, 4, or 8 (LDRD, STRD)
    std::uint8_t count = 1;     // transfers (the registers of LDM, STM, PUSH, POP)
    // LDM, STM, LDRD, STRD, LDREX, STREX: faults when not aligned whatever
    // CCR.UNALIGN_TRP says (LDREXH and STREXH to 2 bytes, the rest to 4).
    bool always_aligned = false;
    std::uint8_t rn = 0;        // base register; 15: the PC, word aligned
    std::int32_t offset = 0;    // added to the base (negative for subtract)
    std::int8_t rm = -1;        // index register, shifted left by `shift`
    std::uint8_t shift = 0;
    bool post_index = false;    // the address is the base alone
    bool decrement_before = false;  // STMDB, LDMDB, PUSH: starts 4 x count below the base
};

// The access `hw1` (and `hw2`, for a 32-bit instruction) makes, if any.
// Preload hints and table branches are not accesses here, nor the UNDEFINED
// encodings among the loads and stores.
std::optional<ThumbAccess> decode_access(std::uint16_t hw1, std::uint16_t hw2);

// Where the access starts, with `r` the core registers r0 to r14 and `pc` the
// instruction's address.
std::uint32_t access_address(const ThumbAccess& a, const std::array<std::uint32_t, 15>& r,
                             std::uint32_t pc);

// The divisor register of UDIV or SDIV, if that is what the instruction is.
std::optional<std::uint8_t> decode_divide(std::uint16_t hw1, std::uint16_t hw2);

inline bool is_wide_thumb(std::uint16_t first_halfword) { return (first_halfword >> 11) >= 0x1D; }

// How many instructions an IT instruction covers; 0 for any other.
unsigned it_covers(std::uint16_t halfword);

struct ThumbWalk {
    std::uint32_t count = 0;  // instructions
    unsigned it_left = 0;     // IT-covered instructions still to come after them
};

// Walks Thumb code that starts with `it_left` IT-covered instructions to come.
ThumbWalk walk_thumb(std::span<const std::uint16_t> code, unsigned it_left);

}  // namespace vboard
