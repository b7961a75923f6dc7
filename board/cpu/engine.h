// The engine as the CPU adapter's own files call it (cpu.cpp and the
// cpu_*.cpp beside it, which hold the parts of the one Cpu): its handle, the
// check of its calls, its numbers for the core's registers and the dropping
// of what it translated; and the few values of the core those files share.
// Nothing outside board/cpu includes it.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>

#include "cpu/core_registers.h"

namespace vboard::cpu_engine {

inline constexpr std::uint32_t kThumbBit = 1u << 24;  // xPSR.T
inline constexpr std::uint32_t kIpsrMask = 0x1FF;
inline constexpr std::uint32_t kControlNPriv = 1u << 0;  // CONTROL.nPRIV: thread mode unprivileged
inline constexpr std::uint32_t kControlSpsel = 1u << 1;  // CONTROL.SPSEL: thread mode on PSP
inline constexpr std::uint32_t kNoStopAddress = 0xFFFF'FFFE;  // no Thumb code lives there
inline constexpr std::uint16_t kBranchToSelf = 0xE7FE;

inline uc_engine* engine(void* uc) { return static_cast<uc_engine*>(uc); }

// The engine's number of each of the table's registers, in its order.
inline constexpr int kEngineRegs[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                      UC_ARM_REG_R4,  UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                      UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                                      UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR,  UC_ARM_REG_PC,
                                      UC_ARM_REG_XPSR, UC_ARM_REG_MSP,  UC_ARM_REG_PSP,
                                      UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK,
                                      UC_ARM_REG_CONTROL};
static_assert(std::size(kEngineRegs) == kCoreRegisters.size());

constexpr int unicorn_reg(CoreReg r) { return kEngineRegs[index_of(r)]; }

inline void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string("cpu engine: ") + what + ": " + uc_strerror(err));
}

// What was translated from [address, address + size) is dropped. The end is
// 64-bit: a range at the top of the address space must not wrap round to 0.
// The engine reads both ends as 64-bit variadic arguments: they must be passed
// as such, or their upper halves are whatever the registers held.
inline void drop_translations(void* uc, std::uint64_t address, std::uint64_t size) {
    check(uc_ctl_remove_cache(engine(uc), address, address + size), "drop translation");
}

}  // namespace vboard::cpu_engine
