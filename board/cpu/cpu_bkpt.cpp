// The BKPT instruction (of the one Cpu, described in cpu.h): a semihosting
// call served, a halt for the debugger attached, or the DEBUGEVT HardFault a
// core takes when neither is there.
#include "cpu/cpu.h"

#include "cpu/engine.h"

namespace vboard {

using namespace cpu_engine;

namespace {
// BKPT's Thumb encoding is 0xBE00 | imm8; 0xAB is the semihosting call's.
constexpr std::uint16_t kSemihostingBkpt = 0xBEAB;
constexpr std::uint32_t kBkptSize = 2;
}  // namespace

void Cpu::breakpoint_instruction(std::uint32_t pc) {
    std::uint16_t instruction = 0;
    read_memory(pc, &instruction, sizeof instruction);
    const bool semihosting_call = instruction == kSemihostingBkpt;
    if (semihosting_call && semihosting_) {
        const SemihostingHandler::Result r =
            semihosting_->semihosting_call(reg(CoreReg::R0), reg(CoreReg::R1), pc);
        if (r.exit) return stop_before(Stop::Exited, pc);
        set_reg(CoreReg::R0, r.r0);
        set_reg(CoreReg::PC, (pc + kBkptSize) | 1);
        return;
    }
    if (debugger_attached_) return stop_before(Stop::Breakpoint, pc);
    take_fault({Fault::hard(hfsr::kDebugEvt), pc,
                semihosting_call ? "bkpt 0xab, a semihosting call, with semihosting off and no debugger attached"
                                 : "bkpt with no debugger attached",
                std::nullopt, semihosting_call},
               pc);
}

}  // namespace vboard
