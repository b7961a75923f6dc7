// The core's registers as the board names them, in one table: r0 to r12, sp,
// lr, pc and xpsr in the order GDB numbers an M-profile core's, then the
// special registers: the two stack pointers msp and psp (sp is the one in
// use), primask, basepri, faultmask and control. The CPU adapter maps each to
// the engine's own number; exception entry and return, the test port's calls
// and the GDB stub all go by this table.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace vboard {

enum class CoreReg {
    R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12, SP, LR, PC, XPSR,
    MSP, PSP, PRIMASK, BASEPRI, FAULTMASK, CONTROL
};

struct CoreRegister {
    CoreReg reg;
    std::string_view name;  // as GDB names it
};

inline constexpr std::array<CoreRegister, 23> kCoreRegisters{{
    {CoreReg::R0, "r0"},   {CoreReg::R1, "r1"},   {CoreReg::R2, "r2"},     {CoreReg::R3, "r3"},
    {CoreReg::R4, "r4"},   {CoreReg::R5, "r5"},   {CoreReg::R6, "r6"},     {CoreReg::R7, "r7"},
    {CoreReg::R8, "r8"},   {CoreReg::R9, "r9"},   {CoreReg::R10, "r10"},   {CoreReg::R11, "r11"},
    {CoreReg::R12, "r12"}, {CoreReg::SP, "sp"},   {CoreReg::LR, "lr"},     {CoreReg::PC, "pc"},
    {CoreReg::XPSR, "xpsr"}, {CoreReg::MSP, "msp"},         {CoreReg::PSP, "psp"},
    {CoreReg::PRIMASK, "primask"}, {CoreReg::BASEPRI, "basepri"}, {CoreReg::FAULTMASK, "faultmask"},
    {CoreReg::CONTROL, "control"},
}};

// The registers of the code that runs: all but the special registers (the
// masks, the other stack, CONTROL), which a call from the test port leaves as
// it finds them.
inline constexpr std::size_t kThreadRegisterCount = 17;

constexpr std::size_t index_of(CoreReg r) { return static_cast<std::size_t>(r); }

static_assert([] {
    for (std::size_t i = 0; i < kCoreRegisters.size(); ++i)
        if (index_of(kCoreRegisters[i].reg) != i) return false;
    return true;
}(), "kCoreRegisters is in CoreReg's order");

}  // namespace vboard
