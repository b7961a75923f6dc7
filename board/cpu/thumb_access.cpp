/*
 * Turns the encoding of one Thumb instruction into a ThumbAccess record, and that record plus
 * register values into the address where the access starts. decode_access chooses the narrow or
 * wide decoder by the first halfword, and both build their records through single and multiple. An
 * encoding that matches no pattern gives nullopt. Nothing here keeps state between calls;
 * walk_thumb hands its IT count back so that a caller can pass it on to the next stretch of code.
 */
#include "cpu/thumb_access.h"

#include <bit>

namespace vboard {

namespace {

ThumbAccess single(bool load, unsigned size, unsigned rn, std::int32_t offset) {
    ThumbAccess a;
    a.load = load;
    a.size = static_cast<std::uint8_t>(size);
    a.rn = static_cast<std::uint8_t>(rn);
    a.offset = offset;
    return a;
}

// The count is the number of set bits in the register mask, so callers must mask off other
// encoding bits first. The offset stays 0 because access_address derives a descending start from
// the count.
ThumbAccess multiple(bool load, unsigned rn, unsigned registers, bool decrement_before) {
    ThumbAccess a = single(load, 4, rn, 0);
    a.count = static_cast<std::uint8_t>(std::popcount(registers));
    a.always_aligned = true;
    a.decrement_before = decrement_before;
    return a;
}

std::optional<ThumbAccess> decode_narrow(std::uint16_t hw) {
    const unsigned low3 = (hw >> 3) & 7;
    // Base 15 makes access_address use the aligned PC: 0x4902 at 0x102 has offset 8, and (0x106 &
    // ~3) + 8 is 0x10C.
    if ((hw >> 11) == 0b01001) return single(true, 4, 15, (hw & 0xFF) * 4);  // LDR (literal)
    if ((hw >> 12) == 0b0101) {  // LDR, STR and their kinds, register offset
        // Indexed by op: STR, STRH, STRB, LDRSB, LDR, LDRH, LDRB, LDRSH. The three stores come
        // first, hence the op >= 3 test for a load.
        constexpr std::uint8_t kSize[] = {4, 2, 1, 1, 4, 2, 1, 2};
        const unsigned op = (hw >> 9) & 7;
        ThumbAccess a = single(op >= 3, kSize[op], low3, 0);
        a.rm = static_cast<std::int8_t>((hw >> 6) & 7);
        return a;
    }
    if ((hw >> 13) == 0b011) {  // LDR, STR, LDRB, STRB (immediate)
        const unsigned size = (hw & 0x1000) ? 1 : 4;
        // The 5-bit immediate counts units of the transfer size: 31 means 124 bytes for a word but
        // 31 for a byte.
        return single(hw & 0x0800, size, low3, static_cast<std::int32_t>(((hw >> 6) & 0x1F) * size));
    }
    if ((hw >> 12) == 0b1000)  // LDRH, STRH (immediate)
        return single(hw & 0x0800, 2, low3, static_cast<std::int32_t>(((hw >> 6) & 0x1F) * 2));
    if ((hw >> 12) == 0b1001) return single(hw & 0x0800, 4, 13, (hw & 0xFF) * 4);  // SP-relative
    // Bit 8 of the mask is LR here and PC in POP, and counts as one more register. 0xB510 (r4 and
    // LR) gives count 2, so the access starts 8 below SP.
    if ((hw & 0xFE00) == 0xB400) return multiple(false, 13, hw & 0x1FF, true);      // PUSH
    if ((hw & 0xFE00) == 0xBC00) return multiple(true, 13, hw & 0x1FF, false);      // POP
    if ((hw >> 12) == 0b1100) return multiple(hw & 0x0800, (hw >> 8) & 7, hw & 0xFF, false);  // LDM, STM
    return std::nullopt;
}

std::optional<ThumbAccess> decode_wide(std::uint16_t hw1, std::uint16_t hw2) {
    const unsigned rn = hw1 & 0xF;
    const bool load = hw1 & 0x0010;
    if ((hw1 & 0xFE40) == 0xE800) {  // LDM, STM (IA or DB)
        const unsigned op = (hw1 >> 7) & 3;
        if (op != 1 && op != 2) return std::nullopt;
        // The mask drops bit 13, SP, from the list so that it does not add to the count.
        return multiple(load, rn, hw2 & 0xDFFF, op == 2);
    }
    if ((hw1 & 0xFE40) == 0xE840) {  // LDRD, STRD, exclusives, table branches
        const bool p = hw1 & 0x0100, u = hw1 & 0x0080, w = hw1 & 0x0020;
        if (!p && !w) {
            if (!u) {  // LDREX, STREX
                ThumbAccess a = single(load, 4, rn, (hw2 & 0xFF) * 4);
                a.always_aligned = true;
                return a;
            }
            const unsigned op = (hw2 >> 4) & 0xF;  // LDREXB/H, STREXB/H; TBB, TBH
            // Table branches have op 0 or 1 and leave here without an access.
            if (op != 4 && op != 5) return std::nullopt;
            ThumbAccess a = single(load, op == 4 ? 1 : 2, rn, 0);
            a.always_aligned = true;
            return a;
        }
        const std::int32_t imm = (hw2 & 0xFF) * 4;
        ThumbAccess a = single(load, 8, rn, u ? imm : -imm);
        a.always_aligned = true;
        // W must be set when P is clear here, since both clear was handled above. The offset then
        // only moves the base afterwards.
        a.post_index = !p;
        return a;
    }
    if ((hw1 & 0xFE00) == 0xF800) {  // single loads and stores
        const unsigned size_bits = (hw1 >> 5) & 3;
        if (size_bits == 3) return std::nullopt;
        const unsigned size = 1u << size_bits;
        // Sign extension (S, bit 8) is for byte and halfword loads, and no
        // store is PC relative: UNDEFINED, no access.
        if ((hw1 & 0x0100) && (!load || size == 4)) return std::nullopt;
        if (!load && rn == 15) return std::nullopt;
        // Only bytes and halfwords are hints with Rt 15; a word load into PC is a real access and
        // goes on.
        if (load && (hw2 >> 12) == 15 && size != 4) return std::nullopt;  // PLD, PLI
        // Must come before the forms below: with the PC as base, bit 7 is the sign of a 12-bit
        // offset rather than a choice of form.
        if (rn == 15) {
            const std::int32_t imm = hw2 & 0xFFF;
            return single(load, size, 15, (hw1 & 0x0080) ? imm : -imm);
        }
        if (hw1 & 0x0080) return single(load, size, rn, hw2 & 0xFFF);  // imm12
        if (hw2 & 0x0800) {  // imm8, with index and writeback
            if ((hw2 & 0x0500) == 0) return std::nullopt;  // P and W clear: UNDEFINED
            const std::int32_t imm = hw2 & 0xFF;
            ThumbAccess a = single(load, size, rn, (hw2 & 0x0200) ? imm : -imm);
            a.post_index = !(hw2 & 0x0400);
            return a;
        }
        if ((hw2 & 0x0FC0) != 0) return std::nullopt;
        ThumbAccess a = single(load, size, rn, 0);  // register, shifted
        a.rm = static_cast<std::int8_t>(hw2 & 0xF);
        a.shift = static_cast<std::uint8_t>((hw2 >> 4) & 3);
        return a;
    }
    return std::nullopt;
}

}  // namespace

std::optional<ThumbAccess> decode_access(std::uint16_t hw1, std::uint16_t hw2) {
    return is_wide_thumb(hw1) ? decode_wide(hw1, hw2) : decode_narrow(hw1);
}

std::uint32_t access_address(const ThumbAccess& a, const std::array<std::uint32_t, 15>& r,
                             std::uint32_t pc) {
    const std::uint32_t base = a.rn == 15 ? ((pc + 4) & ~3u) : r[a.rn];
    if (a.decrement_before) return base - 4u * a.count;
    // Tested before the offset is used, because a post-indexed record still carries the offset
    // that will be written back.
    if (a.post_index) return base;
    if (a.rm >= 0) return base + (r[static_cast<unsigned>(a.rm)] << a.shift);
    // Unsigned wraparound does the subtraction: -4 becomes 0xFFFFFFFC, and adding it yields base -
    // 4.
    return base + static_cast<std::uint32_t>(a.offset);
}

std::optional<std::uint8_t> decode_divide(std::uint16_t hw1, std::uint16_t hw2) {
    const bool divide = (hw1 & 0xFFF0) == 0xFBB0 || (hw1 & 0xFFF0) == 0xFB90;  // UDIV, SDIV
    if (!divide || (hw2 & 0xF0F0) != 0xF0F0) return std::nullopt;
    return static_cast<std::uint8_t>(hw2 & 0xF);
}

unsigned it_covers(std::uint16_t halfword) {
    // A zero low nibble marks the hints that share this prefix, such as NOP (0xBF00).
    if ((halfword & 0xFF00) != 0xBF00 || (halfword & 0xF) == 0) return 0;
    // The lowest set bit ends the mask: 0xBF08 has 3 trailing zeros and covers 1 instruction,
    // while a mask ending in 1 covers 4.
    return 4 - std::countr_zero(static_cast<unsigned>(halfword & 0xF));
}

ThumbWalk walk_thumb(std::span<const std::uint16_t> code, unsigned it_left) {
    ThumbWalk w{0, it_left};
    for (std::size_t i = 0; i < code.size(); ++i) {
        const std::uint16_t hw = code[i];
        // Skips the second halfword so that it is not taken for an instruction. A wide instruction
        // cut off by the end of the span still counts once.
        if (is_wide_thumb(hw)) ++i;
        ++w.count;
        // A covered instruction uses up one place; only outside a block can a halfword open a new
        // one.
        w.it_left = w.it_left > 0 ? w.it_left - 1 : it_covers(hw);
    }
    return w;
}

}  // namespace vboard
