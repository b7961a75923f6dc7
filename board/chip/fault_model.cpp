/*
 * Turns a classified fault into the exception the core enters, or into a lockup, and leaves its
 * bits in the system control block. take() builds the outcome locally: it adds the address-valid
 * bits, weighs the fault's priority against the current execution priority, and records the result
 * last, once escalation has settled the HFSR bits. The model keeps no state of its own beyond its
 * two references; its settings are read through from the SCB.
 */
#include "chip/fault_model.h"

#include "chip/exception_controller.h"
#include "chip/scb_model.h"

namespace vboard {

namespace {

struct BitName {
    std::uint32_t bit;
    const char* name;
};

// bit_names() walks this from top to bottom, so the row order, ascending by bit, is the order of
// the names. A set bit without a row is left out silently.
constexpr BitName kCfsrNames[] = {
    {cfsr::kIaccViol, "IACCVIOL"},   {cfsr::kDaccViol, "DACCVIOL"},
    {cfsr::kMunstkErr, "MUNSTKERR"}, {cfsr::kMstkErr, "MSTKERR"},
    {cfsr::kMmarValid, "MMARVALID"}, {cfsr::kIbusErr, "IBUSERR"},
    {cfsr::kPreciseErr, "PRECISERR"}, {cfsr::kImpreciseErr, "IMPRECISERR"},
    {cfsr::kUnstkErr, "UNSTKERR"},   {cfsr::kStkErr, "STKERR"},
    {cfsr::kBfarValid, "BFARVALID"}, {cfsr::kUndefInstr, "UNDEFINSTR"},
    {cfsr::kInvState, "INVSTATE"},   {cfsr::kInvPc, "INVPC"},
    {cfsr::kNoCp, "NOCP"},           {cfsr::kUnaligned, "UNALIGNED"},
    {cfsr::kDivByZero, "DIVBYZERO"},
};
constexpr BitName kHfsrNames[] = {
    {hfsr::kVectTbl, "VECTTBL"}, {hfsr::kForced, "FORCED"}, {hfsr::kDebugEvt, "DEBUGEVT"}};

// HardFault's priority: a fault that arrives at this execution priority or
// above (in HardFault or NMI) cannot be taken.
constexpr int kHardFaultPriority = -1;

}  // namespace

FaultOutcome FaultModel::take(const Fault& fault, const Masks& masks) {
    FaultOutcome out;
    out.cfsr = fault.cfsr;
    out.hfsr = fault.hfsr;
    std::optional<std::uint32_t> bfar, mmfar;
    if (fault.data_address && fault.exception == kBusFault) {
        out.cfsr |= cfsr::kBfarValid;
        bfar = fault.data_address;
    }
    if (fault.data_address && fault.exception == kMemManage) {
        out.cfsr |= cfsr::kMmarValid;
        mmfar = fault.data_address;
    }

    const int current = exceptions_.execution_priority(masks);
    // Lower numbers are more urgent. This test comes first, so even a fault bound straight for
    // HardFault locks up here, with out.exception still 0.
    if (current <= kHardFaultPriority) {
        out.lockup = true;
    } else if (fault.exception == kHardFault) {
        out.exception = kHardFault;
    } else {
        // SVCall has no enable bit in SHCSR, so priority alone decides whether it is taken.
        const bool enabled = fault.exception == kSvCall || scb_.fault_enabled(fault.exception);
        // Strictly less: an equal group priority cannot preempt. Under PRIMASK current is at most
        // 0, so an enabled UsageFault of priority 0 fails 0 < 0 and becomes HardFault with FORCED,
        // its CFSR bits kept.
        if (enabled && exceptions_.group_priority(exceptions_.priority(fault.exception)) < current) {
            out.exception = fault.exception;
        } else {
            out.exception = kHardFault;
            out.hfsr |= hfsr::kForced;
        }
    }
    // Reached on a lockup too, so the status bits are recorded even when no handler runs.
    scb_.record_fault(out.cfsr, out.hfsr, bfar, mmfar);
    return out;
}

std::uint32_t FaultModel::vector_table() const { return scb_.vtor(); }
std::uint32_t FaultModel::ccr() const { return scb_.ccr(); }
bool FaultModel::sleep_on_exit() const { return scb_.sleep_on_exit(); }

const char* FaultModel::kind(unsigned exception) {
    switch (exception) {
        case kMemManage: return "memmanage";
        case kBusFault: return "busfault";
        case kUsageFault: return "usagefault";
        case kSvCall: return "svcall";
        default: return "hardfault";
    }
}

std::vector<std::string> FaultModel::bit_names(std::uint32_t cfsr_bits, std::uint32_t hfsr_bits) {
    std::vector<std::string> names;
    for (const BitName& b : kCfsrNames)
        if (cfsr_bits & b.bit) names.emplace_back(b.name);
    for (const BitName& b : kHfsrNames)
        if (hfsr_bits & b.bit) names.emplace_back(b.name);
    return names;
}

}  // namespace vboard
