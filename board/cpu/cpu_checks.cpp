// The instruction checks (of the one Cpu, described in cpu.h): a code hook on
// each instruction the engine would let pass where the core faults (an
// unaligned LDM, STM, LDRD, STRD or exclusive; LDR and STR under
// CCR.UNALIGN_TRP; UDIV and SDIV by zero under CCR.DIV_0_TRP), and on each
// SEV, which the engine runs as a NOP and which sets the event register, added as the
// blocks are decoded, made anew when the trap bits change, and the check
// itself as the instruction is about to run.
#include "cpu/cpu.h"

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hex.h"
#include "chip/memory_map.h"
#include "cpu/engine.h"
#include "cpu/thumb_access.h"

namespace vboard {

using namespace cpu_engine;

namespace {

constexpr std::uint32_t kCcrUnalignTrap = 1u << 3;
constexpr std::uint32_t kCcrDiv0Trap = 1u << 4;
constexpr std::uint16_t kSev = 0xBF40, kWideHint = 0xF3AF, kWideSev = 0x8004;

}  // namespace

std::uint32_t Cpu::alignment_needed(const ThumbAccess& a) const {
    if (a.always_aligned) return a.size == 1 ? 0 : a.size == 2 ? 1 : 3;
    if (!unaligned_trap_) return 0;
    return a.size == 2 ? 1 : a.size == 4 ? 3 : 0;
}

bool Cpu::add_checks(std::uint32_t address, const std::vector<std::uint16_t>& code) {
    bool added = false;
    unsigned it_left = 0;
    for (std::size_t i = 0; i + 1 < code.size(); ++i) {
        const std::uint32_t pc = address + 2 * static_cast<std::uint32_t>(i);
        const std::uint16_t hw1 = code[i], hw2 = code[i + 1];
        // An instruction an IT block covers is not checked: the engine
        // cannot be diverted to a handler inside an IT block.
        const bool covered = it_left > 0;
        it_left = covered ? it_left - 1 : it_covers(hw1);
        if (is_wide_thumb(hw1)) ++i;
        if (covered || checks_.contains(pc)) continue;
        Check c{this, pc};
        if (hw1 == kSev || (hw1 == kWideHint && hw2 == kWideSev)) {
            c.sev = true;
        } else if (const auto a = decode_access(hw1, hw2)) {
            c.align_mask = alignment_needed(*a);
            if (c.align_mask == 0) continue;
            // SP is always word aligned; a literal's address is known now.
            if (a->rn == 13 && a->rm < 0 && (a->offset & c.align_mask) == 0) continue;
            if (a->rn == 15 && (access_address(*a, {}, pc) & c.align_mask) == 0) continue;
            c.access = a;
        } else if (const auto rm = decode_divide(hw1, hw2); rm && divide_trap_) {
            c.divisor = *rm;
        } else {
            continue;
        }
        auto& entry = checks_[pc] = std::make_unique<Check>(c);
        uc_hook hook;
        check(uc_hook_add(engine(uc_), &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Cpu::on_check),
                          entry.get(), pc, pc),
              "check hook");
        entry->hook = hook;
        added = true;
    }
    return added;
}

void Cpu::remove_checks(std::uint32_t begin, std::uint64_t end) {
    for (auto it = checks_.lower_bound(begin); it != checks_.end() && it->first < end;) {
        uc_hook_del(engine(uc_), it->second->hook);
        drop_translations(uc_, it->first, 2);
        it = checks_.erase(it);
    }
}

void Cpu::update_traps() {
    const bool unaligned = faults_.ccr() & kCcrUnalignTrap;
    const bool divide = faults_.ccr() & kCcrDiv0Trap;
    if (unaligned == unaligned_trap_ && divide == divide_trap_) return;
    unaligned_trap_ = unaligned;
    divide_trap_ = divide;
    // Every block is decoded, and checked, anew.
    remove_checks(0, std::uint64_t{1} << 32);
    blocks_.fill(BlockInfo{});
    const std::pair<std::uint32_t, std::uint32_t> code_memory[] = {
        {map::kFlashBase, map::kFlashSize}, {map::kRamBase, map::kRamSize},
        {map::kAhbRamBase, map::kAhbRamSize}, {map::kBootRomBase, map::kBootRomSize}};
    for (auto [base, size] : code_memory)
        drop_translations(uc_, base, size);
}

void Cpu::on_check(void*, std::uint64_t, std::uint32_t, void* check) {
    const Check& c = *static_cast<const Check*>(check);
    c.cpu->end_quiet();
    c.cpu->check_instruction(c);
}

void Cpu::check_instruction(const Check& c) {
    if (stop_ || c.address < block_pc_) return;
    if (c.sev) {
        event_register_ = true;
        return;
    }
    // The block's instructions before this one have run (walked only when
    // needed: this runs before every checked instruction).
    const auto before = [&] {
        std::vector<std::uint16_t> code((c.address - block_pc_) / 2);
        read_memory(block_pc_, code.data(), code.size() * 2);
        return walk_thumb(code, it_at_block_start_);
    };
    // Covered by an IT block the block began inside? (From a block's start
    // the scan left covered instructions unchecked.)
    if (it_at_block_start_ > 0 && before().it_left > 0) return;
    const auto value = [this](unsigned n) {
        std::uint32_t v = 0;
        uc_reg_read(engine(uc_), n < 13 ? UC_ARM_REG_R0 + static_cast<int>(n) : n == 13 ? UC_ARM_REG_SP : UC_ARM_REG_LR, &v);
        return v;
    };
    Cause cause;
    if (c.access) {
        const ThumbAccess& a = *c.access;
        std::array<std::uint32_t, 15> r{};
        if (a.rn < 15) r[a.rn] = value(a.rn);
        if (a.rm >= 0) r[static_cast<unsigned>(a.rm)] = value(static_cast<unsigned>(a.rm));
        const std::uint32_t at = access_address(a, r, c.address);
        if ((at & c.align_mask) == 0) return;
        cause = {Fault::usage(cfsr::kUnaligned), c.address,
                 std::string(a.load ? "load" : "store") + " of " + std::to_string(a.size * a.count) +
                     " bytes at " + hex(at) + ", which is not " + std::to_string(c.align_mask + 1) +
                     "-byte aligned" + (a.always_aligned ? "" : " (CCR.UNALIGN_TRP is set)")};
    } else {
        if (value(static_cast<unsigned>(c.divisor)) != 0) return;
        cause = {Fault::usage(cfsr::kDivByZero), c.address, "division by zero (CCR.DIV_0_TRP is set)"};
    }
    const ThumbWalk done = before();
    clock_.advance_by(done.count * kCyclesPerInstruction);
    instructions_ += done.count;
    take_fault(std::move(cause), c.address);
}

}  // namespace vboard
