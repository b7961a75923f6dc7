// Which handler a fault reaches: its own, HardFault (FORCED), or a lockup;
// and what it leaves in the SCB's fault registers.
#include "chip/fault_model.h"

#include <gtest/gtest.h>

#include "chip/exception_controller.h"
#include "chip/nvic_model.h"
#include "chip/scb_model.h"

namespace vboard {
namespace fault_model_test {

// Byte offsets in the SCB. Each SHPR holds four priority bytes, starting with exceptions 4, 8 and
// 12, so kShpr1 + 2 is exception 6 (UsageFault), kShpr2 + 3 is 11 (SVCall) and kShpr3 + 3 is 15
// (SysTick).
constexpr std::uint32_t kShpr1 = 0x18, kShpr2 = 0x1C, kShpr3 = 0x20, kShcsr = 0x24, kCfsr = 0x28, kHfsr = 0x2C,
                        kMmfar = 0x34, kBfar = 0x38;
// SHCSR bits 18:16, the enables of UsageFault, BusFault and MemManage. With its bit clear, a fault
// cannot reach its own handler and escalates.
constexpr std::uint32_t kAllEnabled = 0x0007'0000;
// HFSR's bits and UFSR's UNDEFINSTR (bit 0 of UFSR, CFSR bits 31:16).
constexpr std::uint32_t kVectTbl = 1u << 1, kForced = 1u << 30, kDebugEvt = 1u << 31;
constexpr std::uint32_t kUndefInstr = 1u << 16;

// The state of the core just before the fault. The name also becomes the test's name, so it must
// be unique and made of letters, digits and underscores.
struct Setting {
    const char* name;
    std::uint32_t shcsr;
    std::uint8_t usage_priority;  // UsageFault's and SVCall's priority byte
    std::vector<unsigned> active;  // the exceptions being handled, outermost first
    bool primask;
};

// One fault taken in one setting, with the handler it must reach. The register values hold for a
// lockup too: inside_nmi_locks_up still expects DEBUGEVT.
struct EscalationCase {
    Setting setting;
    Fault fault;
    unsigned exception;  // 0 for a lockup
    std::uint32_t hfsr, cfsr;  // as the SCB reads them after it
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const EscalationCase& c, std::ostream* os) { *os << c.setting.name; }

class Escalation : public ::testing::TestWithParam<EscalationCase> {};

// Builds a new chip for each case, since fault bits stay set in the SCB and would leak into the
// next one. The outcome returned by take() and the registers read afterwards must agree.
TEST_P(Escalation, ChoosesTheHandlerTheCoreWould) {
    const EscalationCase& c = GetParam();
    Diagnostics diag;
    SystemControlBlock scb(diag);
    Nvic nvic(diag);
    ExceptionController exceptions(scb, nvic);
    FaultModel faults(scb, exceptions);
    ASSERT_TRUE(scb.write(kShcsr, 4, c.setting.shcsr));
    ASSERT_TRUE(scb.write(kShpr1 + 2, 1, c.setting.usage_priority));
    ASSERT_TRUE(scb.write(kShpr2 + 3, 1, c.setting.usage_priority));
    // Priorities use the top five bits of the byte, so 0xF8 is the lowest there is. That lets a
    // UsageFault at 0x10 preempt an active SysTick.
    ASSERT_TRUE(scb.write(kShpr3 + 3, 1, 0xF8));  // SysTick the lowest
    // Activated in the order given, so a later entry nests inside an earlier one.
    for (unsigned e : c.setting.active) exceptions.activate(e);

    const FaultOutcome o = faults.take(c.fault, Masks{.primask = c.setting.primask});
    EXPECT_EQ(o.exception, c.exception);
    EXPECT_EQ(o.lockup, c.exception == 0);
    EXPECT_EQ(o.hfsr, c.hfsr);
    EXPECT_EQ(o.cfsr, c.cfsr);
    EXPECT_EQ(scb.read(kHfsr, 4).value(), c.hfsr);
    EXPECT_EQ(scb.read(kCfsr, 4).value(), c.cfsr);
}

const Fault kUndefined = Fault::usage(cfsr::kUndefInstr);

// A fault goes to its own handler if that is enabled and its priority beats what is running;
// otherwise it becomes a HardFault with FORCED set. SVCall has no enable bit, so it is taken with
// SHCSR at 0, but at 0x10 it cannot preempt another SVCall at 0x10. Faults that are hard from the
// start set their cause bit without FORCED. Inside HardFault or NMI nothing is left to escalate
// to, and the result is a lockup.
INSTANTIATE_TEST_SUITE_P(
    Settings, Escalation,
    ::testing::Values(
        EscalationCase{{"disabled_escalates", 0, 0, {}, false}, kUndefined, kHardFault, kForced, kUndefInstr},
        EscalationCase{{"enabled_is_taken", kAllEnabled, 0, {}, false}, kUndefined, kUsageFault, 0, kUndefInstr},
        EscalationCase{{"enabled_under_primask_escalates", kAllEnabled, 0, {}, true}, kUndefined, kHardFault,
                       kForced, kUndefInstr},
        EscalationCase{{"inside_its_own_handler_escalates", kAllEnabled, 0, {kUsageFault}, false}, kUndefined,
                       kHardFault, kForced, kUndefInstr},
        EscalationCase{{"inside_a_lower_handler_is_taken", kAllEnabled, 0x10, {kSysTick}, false}, kUndefined,
                       kUsageFault, 0, kUndefInstr},
        EscalationCase{{"inside_hardfault_locks_up", kAllEnabled, 0, {kHardFault}, false}, kUndefined, 0, 0,
                       kUndefInstr},
        EscalationCase{{"inside_nmi_locks_up", kAllEnabled, 0, {kNmi}, false}, Fault::hard(hfsr::kDebugEvt), 0,
                       kDebugEvt, 0},
        EscalationCase{{"debug_event_goes_to_hardfault", kAllEnabled, 0, {}, false},
                       Fault::hard(hfsr::kDebugEvt), kHardFault, kDebugEvt, 0},
        EscalationCase{{"vector_read_goes_to_hardfault", kAllEnabled, 0, {}, false}, Fault::hard(hfsr::kVectTbl),
                       kHardFault, kVectTbl, 0},
        EscalationCase{{"svc_is_taken", 0, 0x10, {}, false}, Fault{kSvCall}, kSvCall, 0, 0},
        EscalationCase{{"svc_at_its_own_priority_escalates", 0, 0x10, {kSvCall}, false}, Fault{kSvCall},
                       kHardFault, kForced, 0}),
    [](const auto& info) { return std::string(info.param.setting.name); });

// Takes three faults on one SCB to show that CFSR gathers bits instead of being replaced by each
// fault.
TEST(FaultRegisters, TakeTheDataAddressWithItsValidBitAndShowTheActiveHandler) {
    Diagnostics diag;
    SystemControlBlock scb(diag);
    Nvic nvic(diag);
    ExceptionController exceptions(scb, nvic);
    FaultModel faults(scb, exceptions);
    faults.take(Fault::bus(cfsr::kPreciseErr, 0x3000'0000), Masks{});
    faults.take(Fault{kMemManage, cfsr::kDaccViol, 0, 0x1000'0001}, Masks{});
    faults.take(Fault::memmanage(cfsr::kIaccViol), Masks{});  // no address: MMFAR stays
    // The BFSR byte 0x82 is BFARVALID and PRECISERR from the first fault. The MMFSR byte 0x83 is
    // MMARVALID and DACCVIOL from the second, plus IACCVIOL from the third.
    EXPECT_EQ(scb.read(kCfsr, 4).value(), 0x0000'8283u);
    EXPECT_EQ(scb.read(kBfar, 4).value(), 0x3000'0000u);
    EXPECT_EQ(scb.read(kMmfar, 4).value(), 0x1000'0001u);

    ASSERT_TRUE(scb.write(kShcsr, 4, kAllEnabled));
    exceptions.activate(kBusFault);
    exceptions.set_pending(kSvCall);
    // The active and pended bits come from the exception controller, not from the write above,
    // which set the enables alone.
    EXPECT_EQ(scb.read(kShcsr, 4).value(), kAllEnabled | 1u << 1 | 1u << 15);  // BUSFAULTACT, SVCALLPENDED
    // Checked before the write of 0: writing the enables while nothing was active or pended must
    // not have raised this message.
    EXPECT_FALSE(diag.contains("SHCSR active"));
    ASSERT_TRUE(scb.write(kShcsr, 4, 0));  // would clear the active and pended bits
    EXPECT_TRUE(diag.contains("scb: not modelled: SHCSR active and pended bits"));
}

// If a named CFSR bit is added or removed here, change the mask 0x030F'9F9B below as well: it is
// the OR of all the bits in the table.
TEST(FaultNames, AreTheArchitecturesInRegisterOrder) {
    // The first argument is a CFSR value and the second an HFSR value. Names come lowest bit
    // first, CFSR's before HFSR's.
    EXPECT_EQ(FaultModel::bit_names(1u << 25 | 1u << 0, kForced),
              (std::vector<std::string>{"IACCVIOL", "DIVBYZERO", "FORCED"}));
    // Each bit at its place in the Armv7-M CFSR (MMFSR 7:0, BFSR 15:8, UFSR
    // 31:16) and HFSR.
    const std::pair<std::uint32_t, const char*> cfsr_bits[] = {
        {1u << 0, "IACCVIOL"},   {1u << 1, "DACCVIOL"},     {1u << 3, "MUNSTKERR"}, {1u << 4, "MSTKERR"},
        {1u << 7, "MMARVALID"},  {1u << 8, "IBUSERR"},      {1u << 9, "PRECISERR"}, {1u << 10, "IMPRECISERR"},
        {1u << 11, "UNSTKERR"},  {1u << 12, "STKERR"},      {1u << 15, "BFARVALID"}, {1u << 16, "UNDEFINSTR"},
        {1u << 17, "INVSTATE"},  {1u << 18, "INVPC"},       {1u << 19, "NOCP"},      {1u << 24, "UNALIGNED"},
        {1u << 25, "DIVBYZERO"},
    };
    // One bit at a time, so that two swapped names cannot hide behind each other.
    for (auto [bit, name] : cfsr_bits)
        EXPECT_EQ(FaultModel::bit_names(bit, 0), std::vector<std::string>{name}) << "CFSR " << std::hex << bit;
    const std::pair<std::uint32_t, const char*> hfsr_bits[] = {
        {kVectTbl, "VECTTBL"}, {kForced, "FORCED"}, {kDebugEvt, "DEBUGEVT"}};
    for (auto [bit, name] : hfsr_bits)
        EXPECT_EQ(FaultModel::bit_names(0, bit), std::vector<std::string>{name}) << "HFSR " << std::hex << bit;
    // The reserved bits (and MLSPERR, LSPERR, of cores with an FPU) name nothing.
    EXPECT_TRUE(FaultModel::bit_names(~0x030F'9F9Bu, ~(kVectTbl | kForced | kDebugEvt)).empty());
    // In the Armv7-M default memory map the peripheral region from 0x4000'0000 and the system
    // region from 0xE000'0000 are execute-never, while the SRAM region from 0x2000'0000 can hold
    // code.
    EXPECT_TRUE(FaultModel::execute_never(0x4000'C000));
    EXPECT_TRUE(FaultModel::execute_never(0xFFFF'FFF8));
    EXPECT_FALSE(FaultModel::execute_never(0x6000'0000));  // external RAM: executable
    EXPECT_FALSE(FaultModel::execute_never(0x2007'C000));
}

}  // namespace fault_model_test
}  // namespace vboard
