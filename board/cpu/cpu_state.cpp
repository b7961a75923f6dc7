// The core's state for a snapshot (Cpu::save_state, Cpu::load_state): the
// registers of the table, the sleep and event state, an IT block's tail, the
// counts, the fault, and the two RAMs.
#include <array>
#include <tuple>

#include "chip/memory_map.h"
#include "cpu/cpu.h"
#include "cpu/engine.h"

namespace vboard {

using namespace cpu_engine;

template <class Self>
auto Cpu::state(Self& s) {
    return std::tie(s.sleep_, s.event_register_, s.it_remaining_, s.special_written_, s.reset_requested_,
                    s.instructions_, s.exceptions_taken_, s.written_pc_, s.fault_, s.handling_);
}

void Cpu::save_state(StateWriter& out) const {
    std::array<std::uint32_t, kCoreRegisters.size()> regs{};
    for (const CoreRegister& r : kCoreRegisters) regs[index_of(r.reg)] = reg(r.reg);
    out(regs, state(*this));
    std::vector<std::uint8_t> ram(map::kRamSize), ahb(map::kAhbRamSize);
    read_memory(map::kRamBase, ram.data(), ram.size());
    read_memory(map::kAhbRamBase, ahb.data(), ahb.size());
    out(ram, ahb);
}

void Cpu::load_state(StateReader& in) {
    std::array<std::uint32_t, kCoreRegisters.size()> regs{};
    in(regs, state(*this));
    const auto saved = [&regs](CoreReg r) { return regs[index_of(r)]; };
    // The mode first: the stacks and masks are written as that mode reaches them.
    set_mode(saved(CoreReg::XPSR) | kThumbBit, saved(CoreReg::CONTROL));
    for (CoreReg r : {CoreReg::MSP, CoreReg::PSP, CoreReg::PRIMASK, CoreReg::BASEPRI, CoreReg::FAULTMASK})
        set_special(unicorn_reg(r), saved(r));
    for (std::size_t i = 0; i <= index_of(CoreReg::LR); ++i) {
        const std::uint32_t v = regs[i];
        uc_reg_write(engine(uc_), kEngineRegs[i], &v);
    }
    const std::uint32_t pc = saved(CoreReg::PC) | 1;
    uc_reg_write(engine(uc_), UC_ARM_REG_PC, &pc);

    std::vector<std::uint8_t> ram, ahb;
    in(ram, ahb);
    if (ram.size() != map::kRamSize || ahb.size() != map::kAhbRamSize)
        throw StateError("the snapshot's RAM is not the size of this chip's");
    write_memory(map::kRamBase, ram.data(), ram.size());
    write_memory(map::kAhbRamBase, ahb.data(), ahb.size());

    // What the engine translated and the board decoded came from other code.
    for (auto [base, size] : {std::pair{map::kFlashBase, map::kFlashSize}, std::pair{map::kRamBase, map::kRamSize},
                              std::pair{map::kAhbRamBase, map::kAhbRamSize}})
        drop_translations(uc_, base, size);
    blocks_.fill(BlockInfo{});
    remove_checks(0, std::uint64_t{1} << 32);
    // What belongs to a run under way or to a debugger, not to the core.
    access_fault_.reset();
    refused_access_.reset();
    stop_.reset();
    stop_pc_.reset();
    breakpoint_to_pass_.reset();
    watch_pending_ = false;
    watch_hit_.reset();
    it_at_block_start_ = it_remaining_;
    pending_count_ = 0;
    masks_known_ = false;
    update_traps();
}

}  // namespace vboard
