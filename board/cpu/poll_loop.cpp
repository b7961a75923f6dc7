#include "cpu/poll_loop.h"

namespace vboard {

namespace {

// The flags, as bits of a mask.
constexpr std::uint8_t kN = 8, kZ = 4, kC = 2, kV = 1;
constexpr std::uint8_t kNz = kN | kZ, kNzc = kNz | kC, kNzcv = kNzc | kV;

// What one instruction reads and writes: r0 to r12 and LR as bits 0 to 14
// (SP and PC are never allowed), the flags as above.
struct Effects {
    std::uint16_t reads = 0, writes = 0;
    std::uint8_t flags_read = 0, flags_written = 0;
    std::optional<ThumbAccess> load{};
    std::optional<std::uint32_t> branch_to{};
};

std::uint16_t bit(unsigned r) { return static_cast<std::uint16_t>(1u << r); }

std::int32_t sign_extend(std::uint32_t value, unsigned bits) {
    const std::uint32_t m = 1u << (bits - 1);
    return static_cast<std::int32_t>((value ^ m) - m);
}

// The flags a condition (cond 0 to 13) tests.
std::uint8_t condition_flags(unsigned cond) {
    constexpr std::uint8_t kTested[7] = {kZ, kC, kN, kV, kC | kZ, kN | kV, kN | kZ | kV};
    return kTested[cond / 2];
}

// A general register the loop may use: not SP, not PC.
bool usable(unsigned r) { return r < 13 || r == 14; }

// A single load of one register that neither writes back nor runs
// unprivileged; its register written, its base and index read.
std::optional<Effects> load(std::uint16_t hw1, std::uint16_t hw2, unsigned rt) {
    const auto a = decode_access(hw1, hw2);
    if (!a || !a->load || a->count != 1 || a->size > 4 || a->always_aligned || a->post_index || !usable(rt))
        return std::nullopt;
    if (is_wide_thumb(hw1) && a->rn != 15 && !(hw1 & 0x0080) && (hw2 & 0x0800)) {
        if (hw2 & 0x0100) return std::nullopt;              // writeback
        if ((hw2 & 0x0F00) == 0x0E00) return std::nullopt;  // LDRT and kin
    }
    Effects e;
    if (a->rn != 15) {
        if (!usable(a->rn) && a->rn != 13) return std::nullopt;
        if (a->rn != 13) e.reads |= bit(a->rn);
    }
    if (a->rm >= 0) {
        if (!usable(static_cast<unsigned>(a->rm))) return std::nullopt;
        e.reads |= bit(static_cast<unsigned>(a->rm));
    }
    e.writes = bit(rt);
    e.load = a;
    return e;
}

// The data processing operations both 32-bit forms share (op, bits 8:5 of
// the first halfword): what they read and write besides their operand.
std::optional<Effects> data_processing(unsigned op, bool s, unsigned rn, unsigned rd, bool carry_out) {
    Effects e;
    const bool logical = op <= 4;
    const bool compare = s && rd == 15 && (op == 0 || op == 4 || op == 8 || op == 13);  // TST TEQ CMN CMP
    const bool no_rn = rn == 15 && (op == 2 || op == 3);                                  // MOV MVN
    if (!(op <= 4 || op == 8 || op == 10 || op == 11 || op == 13 || op == 14)) return std::nullopt;
    if ((!compare && !usable(rd)) || (!no_rn && !usable(rn))) return std::nullopt;
    if (!no_rn) e.reads |= bit(rn);
    if (!compare) e.writes |= bit(rd);
    if (op == 10 || op == 11) e.flags_read |= kC;  // ADC, SBC
    if (s) e.flags_written = logical ? (carry_out ? kNzc : kNz) : kNzcv;
    return e;
}

std::optional<Effects> narrow(std::uint16_t hw, std::uint32_t pc) {
    Effects e;
    const unsigned low = hw & 7, mid = (hw >> 3) & 7;
    if ((hw >> 13) == 0 && (hw >> 11) != 3) {  // LSLS, LSRS, ASRS (immediate); MOVS (register)
        const bool keeps_carry = (hw >> 11) == 0 && ((hw >> 6) & 0x1F) == 0;
        return Effects{bit(mid), bit(low), 0, keeps_carry ? kNz : kNzc};
    }
    if ((hw >> 11) == 3) {  // ADDS, SUBS (register, 3-bit immediate)
        const std::uint16_t rm = (hw & 0x0400) ? 0 : bit((hw >> 6) & 7);
        return Effects{static_cast<std::uint16_t>(bit(mid) | rm), bit(low), 0, kNzcv};
    }
    if ((hw >> 13) == 1) {  // MOVS, CMP, ADDS, SUBS (8-bit immediate)
        const unsigned op = (hw >> 11) & 3, rdn = (hw >> 8) & 7;
        if (op == 0) return Effects{0, bit(rdn), 0, kNz};
        if (op == 1) return Effects{bit(rdn), 0, 0, kNzcv};
        return Effects{bit(rdn), bit(rdn), 0, kNzcv};
    }
    if ((hw >> 10) == 0x10) {  // data processing, registers
        const unsigned op = (hw >> 6) & 0xF;
        const std::uint16_t both = bit(low) | bit(mid);
        switch (op) {
            case 0: case 1: case 12: case 13: case 14: return Effects{both, bit(low), 0, kNz};  // AND EOR ORR MUL BIC
            case 2: case 3: case 4: case 7: return Effects{both, bit(low), kC, kNzc};  // shifts by register
            case 5: case 6: return Effects{both, bit(low), kC, kNzcv};                 // ADC SBC
            case 8: return Effects{both, 0, 0, kNz};                                   // TST
            case 9: return Effects{bit(mid), bit(low), 0, kNzcv};                      // RSBS #0
            case 10: case 11: return Effects{both, 0, 0, kNzcv};                       // CMP CMN
            default: return Effects{bit(mid), bit(low), 0, kNz};                       // MVN
        }
    }
    if ((hw >> 10) == 0x11 && (hw >> 8) != 0x47) {  // ADD, CMP, MOV (high registers)
        const unsigned rdn = (hw & 7) | ((hw >> 4) & 8), rm = (hw >> 3) & 0xF;
        if (!usable(rdn) || !usable(rm)) return std::nullopt;
        const unsigned op = (hw >> 8) & 3;
        if (op == 0) return Effects{static_cast<std::uint16_t>(bit(rdn) | bit(rm)), bit(rdn)};
        if (op == 1) return Effects{static_cast<std::uint16_t>(bit(rdn) | bit(rm)), 0, 0, kNzcv};
        return Effects{bit(rm), bit(rdn)};
    }
    if ((hw >> 11) == 0b01001) return load(hw, 0, (hw >> 8) & 7);  // LDR (literal)
    if ((hw >> 12) == 0b0101 || (hw >> 13) == 0b011 || (hw >> 12) == 0b1000) return load(hw, 0, low);
    if ((hw >> 12) == 0b1001) return load(hw, 0, (hw >> 8) & 7);  // LDR (SP-relative)
    if ((hw & 0xFF00) == 0xB200) return Effects{bit(mid), bit(low)};  // SXTH SXTB UXTH UXTB
    if (hw == 0xBF00) return e;                                      // NOP
    if ((hw >> 12) == 0xD && ((hw >> 8) & 0xF) < 14) {               // B<cond>
        e.flags_read = condition_flags((hw >> 8) & 0xF);
        e.branch_to = pc + 4 + static_cast<std::uint32_t>(sign_extend(hw & 0xFF, 8) * 2);
        return e;
    }
    if ((hw >> 11) == 0x1C) {  // B
        e.branch_to = pc + 4 + static_cast<std::uint32_t>(sign_extend(hw & 0x7FF, 11) * 2);
        return e;
    }
    return std::nullopt;
}

std::optional<Effects> wide(std::uint16_t hw1, std::uint16_t hw2, std::uint32_t pc) {
    const unsigned rn = hw1 & 0xF, rd = (hw2 >> 8) & 0xF, rm = hw2 & 0xF;
    const bool s = hw1 & 0x0010;
    if ((hw1 & 0xFE00) == 0xF800 && (hw1 & 0x0010)) return load(hw1, hw2, hw2 >> 12);  // single loads
    if ((hw1 & 0xFA00) == 0xF000 && !(hw2 & 0x8000)) {  // data processing, modified immediate
        // The carry is the immediate's own unless it is an unrotated byte.
        const bool carry = (hw1 & 0x0400) || (hw2 & 0x4000);
        return data_processing((hw1 >> 5) & 0xF, s, rn, rd, carry);
    }
    if ((hw1 & 0xFE00) == 0xEA00) {  // data processing, shifted register
        const unsigned type = (hw2 >> 4) & 3, amount = ((hw2 >> 10) & 0x1C) | ((hw2 >> 6) & 3);
        auto e = data_processing((hw1 >> 5) & 0xF, s, rn, rd, !(type == 0 && amount == 0));
        if (!e || !usable(rm)) return std::nullopt;
        e->reads |= bit(rm);
        if (type == 3 && amount == 0) e->flags_read |= kC;  // RRX
        return e;
    }
    if (((hw1 & 0xFBF0) == 0xF3C0 || (hw1 & 0xFBF0) == 0xF340) && !(hw2 & 0x8000)) {  // UBFX, SBFX
        if (!usable(rn) || !usable(rd)) return std::nullopt;
        return Effects{bit(rn), bit(rd)};
    }
    if ((hw1 & 0xFF80) == 0xFA00 && (hw2 & 0xF0F0) == 0xF000) {  // LSL, LSR, ASR, ROR (register)
        if (!usable(rn) || !usable(rd) || !usable(rm)) return std::nullopt;
        return Effects{static_cast<std::uint16_t>(bit(rn) | bit(rm)), bit(rd), s ? kC : std::uint8_t{0},
                       s ? kNzc : std::uint8_t{0}};
    }
    if ((hw1 & 0xF800) == 0xF000 && (hw2 & 0xD000) == 0x8000 && ((hw1 >> 6) & 0xF) < 14) {  // B<cond>
        const std::uint32_t imm = (hw1 & 0x0400) << 10 | (hw2 & 0x0800) << 8 | (hw2 & 0x2000) << 5 |
                                  (hw1 & 0x3F) << 12 | (hw2 & 0x7FF) << 1;
        Effects e;
        e.flags_read = condition_flags((hw1 >> 6) & 0xF);
        e.branch_to = pc + 4 + static_cast<std::uint32_t>(sign_extend(imm, 21));
        return e;
    }
    if ((hw1 & 0xF800) == 0xF000 && (hw2 & 0xD000) == 0x9000) {  // B
        const std::uint32_t sign = (hw1 >> 10) & 1;
        const std::uint32_t i1 = !(((hw2 >> 13) & 1) ^ sign), i2 = !(((hw2 >> 11) & 1) ^ sign);
        const std::uint32_t imm = sign << 24 | i1 << 23 | i2 << 22 | (hw1 & 0x3FF) << 12 | (hw2 & 0x7FF) << 1;
        Effects e;
        e.branch_to = pc + 4 + static_cast<std::uint32_t>(sign_extend(imm, 25));
        return e;
    }
    return std::nullopt;
}

}  // namespace

std::optional<PollLoop> decode_poll_loop(std::span<const std::uint16_t> code, std::uint32_t address) {
    std::vector<Effects> effects;
    std::vector<std::uint32_t> pcs;
    std::uint16_t written = 0;
    std::uint8_t flags_written = 0;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const std::uint32_t pc = address + 2 * static_cast<std::uint32_t>(i);
        const bool is_wide = is_wide_thumb(code[i]);
        if (is_wide && i + 1 >= code.size()) return std::nullopt;
        const auto e = is_wide ? wide(code[i], code[i + 1], pc) : narrow(code[i], pc);
        if (is_wide) ++i;
        if (!e) return std::nullopt;
        const bool last = i + 1 == code.size();
        if (e->branch_to.has_value() != last || (last && *e->branch_to != address)) return std::nullopt;
        written |= e->writes;
        flags_written |= e->flags_written;
        effects.push_back(*e);
        pcs.push_back(pc);
    }
    if (effects.empty()) return std::nullopt;
    // A second pass with the same loads leaves the same registers: nothing
    // it reads is what an earlier pass left, and no address moves.
    PollLoop loop;
    std::uint16_t written_so_far = 0;
    std::uint8_t flags_so_far = 0;
    for (std::size_t k = 0; k < effects.size(); ++k) {
        const Effects& e = effects[k];
        if (e.reads & written & ~written_so_far) return std::nullopt;
        if (e.flags_read & flags_written & ~flags_so_far) return std::nullopt;
        if (e.load) {
            const ThumbAccess& a = *e.load;
            const std::uint16_t address_regs =
                static_cast<std::uint16_t>((a.rn < 15 ? bit(a.rn) : 0) | (a.rm >= 0 ? bit(static_cast<unsigned>(a.rm)) : 0));
            if (address_regs & written) return std::nullopt;
            loop.loads.push_back({a, pcs[k]});
            loop.address_registers |= address_regs;
        }
        written_so_far |= e.writes;
        flags_so_far |= e.flags_written;
    }
    // Without a load it polls nothing: a spin, the idle wait's (cpu_run.cpp).
    if (loop.loads.empty()) return std::nullopt;
    return loop;
}

}  // namespace vboard
