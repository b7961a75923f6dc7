// The Cortex-M3's fault rules: which exception a fault becomes, what it
// leaves in the fault status and address registers, and when the core locks
// up instead. The CPU adapter finds the faults (the engine reports some, the
// board checks the rest); this decides what the core does with each.
//
// Follows Armv7-M with the MPU off:
// - a MemManage, BusFault or UsageFault is taken as itself only while its
//   SHCSR enable is set and its priority is higher than the execution
//   priority (PRIMASK, BASEPRI and FAULTMASK count); otherwise it escalates to HardFault and
//   HFSR.FORCED is set, the CFSR bits being set all the same. An SVC that
//   cannot be taken escalates in the same way;
// - VECTTBL (a vector could not be read) and DEBUGEVT (BKPT with no debugger)
//   go to HardFault directly;
// - a fault that would be taken at an execution priority of HardFault's or
//   higher (in the HardFault or NMI handler, or under FAULTMASK) is a lockup;
// - BFAR and MMFAR take the data address of PRECISERR and DACCVIOL, with
//   BFARVALID and MMARVALID; an instruction fetch leaves them alone;
// - the execute-never regions of the default memory map: 0x40000000 to
//   0x5FFFFFFF and 0xA0000000 up to the top.
//
// Not modelled: the MPU (so nothing raises DACCVIOL, MSTKERR or MUNSTKERR,
// which with the MPU off no access can cause), imprecise bus faults (every bus fault here is precise) and the debug monitor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chip/exceptions.h"

namespace vboard {

class ExceptionController;
class SystemControlBlock;

// CFSR: MMFSR bits 7:0, BFSR 15:8, UFSR 31:16.
namespace cfsr {
inline constexpr std::uint32_t kIaccViol = 1u << 0;
inline constexpr std::uint32_t kDaccViol = 1u << 1;
inline constexpr std::uint32_t kMunstkErr = 1u << 3;
inline constexpr std::uint32_t kMstkErr = 1u << 4;
inline constexpr std::uint32_t kMmarValid = 1u << 7;
inline constexpr std::uint32_t kIbusErr = 1u << 8;
inline constexpr std::uint32_t kPreciseErr = 1u << 9;
inline constexpr std::uint32_t kImpreciseErr = 1u << 10;
inline constexpr std::uint32_t kUnstkErr = 1u << 11;
inline constexpr std::uint32_t kStkErr = 1u << 12;
inline constexpr std::uint32_t kBfarValid = 1u << 15;
inline constexpr std::uint32_t kUndefInstr = 1u << 16;
inline constexpr std::uint32_t kInvState = 1u << 17;
inline constexpr std::uint32_t kInvPc = 1u << 18;
inline constexpr std::uint32_t kNoCp = 1u << 19;
inline constexpr std::uint32_t kUnaligned = 1u << 24;
inline constexpr std::uint32_t kDivByZero = 1u << 25;
}  // namespace cfsr

namespace hfsr {
inline constexpr std::uint32_t kVectTbl = 1u << 1;
inline constexpr std::uint32_t kForced = 1u << 30;
inline constexpr std::uint32_t kDebugEvt = 1u << 31;
}  // namespace hfsr

// One fault as the core classifies it.
struct Fault {
    unsigned exception = kHardFault;  // kMemManage, kBusFault, kUsageFault, kHardFault or kSvCall
    std::uint32_t cfsr = 0;           // the CFSR bits it sets (without the VALID bits)
    std::uint32_t hfsr = 0;           // HFSR bits for a fault that goes to HardFault directly
    // The address that goes into BFAR (PRECISERR) or MMFAR (DACCVIOL).
    std::optional<std::uint32_t> data_address{};

    static Fault usage(std::uint32_t bits) { return {kUsageFault, bits}; }
    static Fault bus(std::uint32_t bits, std::optional<std::uint32_t> address = std::nullopt) {
        return {kBusFault, bits, 0, address};
    }
    static Fault memmanage(std::uint32_t bits) { return {kMemManage, bits}; }
    static Fault hard(std::uint32_t hfsr_bits) { return {kHardFault, 0, hfsr_bits}; }
};

// What the core does with a fault.
struct FaultOutcome {
    unsigned exception = 0;  // the handler it enters; 0 at a lockup
    bool lockup = false;
    std::uint32_t cfsr = 0;  // the bits this fault set, VALID bits included
    std::uint32_t hfsr = 0;
};

class FaultModel {
public:
    FaultModel(SystemControlBlock& scb, const ExceptionController& exceptions)
        : scb_(scb), exceptions_(exceptions) {}

    // Sets the fault's bits in the SCB and chooses its handler, or a lockup.
    FaultOutcome take(const Fault& fault, const Masks& masks);

    // The core's settings the CPU needs: VTOR, CCR and SCR.SLEEPONEXIT.
    std::uint32_t vector_table() const;
    std::uint32_t ccr() const;
    bool sleep_on_exit() const;

    // "usagefault", "busfault", "memmanage", "hardfault", "svcall".
    static const char* kind(unsigned exception);
    // The names of the set bits, CFSR's then HFSR's, as the architecture
    // writes them: {"UNALIGNED", "FORCED"}.
    static std::vector<std::string> bit_names(std::uint32_t cfsr_bits, std::uint32_t hfsr_bits);
    // An instruction fetch from here is a MemManage fault (IACCVIOL).
    static bool execute_never(std::uint32_t address) {
        return (address >= 0x4000'0000 && address < 0x6000'0000) || address >= 0xA000'0000;
    }

private:
    SystemControlBlock& scb_;
    const ExceptionController& exceptions_;
};

}  // namespace vboard
