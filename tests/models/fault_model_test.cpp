// Which handler a fault reaches: its own, HardFault (FORCED), or a lockup;
// and what it leaves in the SCB's fault registers.
#include "chip/fault_model.h"

#include <gtest/gtest.h>

#include "chip/exception_controller.h"
#include "chip/scb_model.h"

namespace vboard {
namespace {

constexpr std::uint32_t kShpr1 = 0x18, kShpr2 = 0x1C, kShpr3 = 0x20, kShcsr = 0x24, kCfsr = 0x28, kHfsr = 0x2C,
                        kMmfar = 0x34, kBfar = 0x38;
// The enable bits 18:16 of UsageFault, BusFault and MemManage. Without its bit a fault escalates
// to HardFault.
constexpr std::uint32_t kAllEnabled = 0x0007'0000;

// The state the core is in when the fault arrives: the SCB and the exception controller are set up
// from it, while primask goes straight to take().
struct Setting {
    const char* name;
    std::uint32_t shcsr;
    std::uint8_t usage_priority;  // UsageFault's and SVCall's priority byte
    std::vector<unsigned> active;  // the exceptions being handled, outermost first
    bool primask;
};

struct EscalationCase {
    Setting setting;
    Fault fault;
    unsigned exception;  // 0 for a lockup
    // Whether HardFault stands in for another handler; false when HardFault was the fault's own
    // target, and for a lockup.
    bool forced;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// bytes.
void PrintTo(const EscalationCase& c, std::ostream* os) { *os << c.setting.name; }

class Escalation : public ::testing::TestWithParam<EscalationCase> {};

TEST_P(Escalation, ChoosesTheHandlerTheCoreWould) {
    const EscalationCase& c = GetParam();
    Diagnostics diag;
    SystemControlBlock scb(diag);
    ExceptionController exceptions(scb);
    FaultModel faults(scb, exceptions);
    ASSERT_TRUE(scb.write(kShcsr, 4, c.setting.shcsr));
    // Byte writes: UsageFault's priority is byte 2 of SHPR1, SVCall's is byte 3 of SHPR2. A larger
    // value is less urgent, so 0xF8 below puts SysTick under the 0x10 some cases use.
    ASSERT_TRUE(scb.write(kShpr1 + 2, 1, c.setting.usage_priority));
    ASSERT_TRUE(scb.write(kShpr2 + 3, 1, c.setting.usage_priority));
    ASSERT_TRUE(scb.write(kShpr3 + 3, 1, 0xF8));  // SysTick the lowest
    for (unsigned e : c.setting.active) exceptions.activate(e);

    const FaultOutcome o = faults.take(c.fault, c.setting.primask);
    EXPECT_EQ(o.exception, c.exception);
    EXPECT_EQ(o.lockup, c.exception == 0);
    EXPECT_EQ((o.hfsr & hfsr::kForced) != 0, c.forced);
    // The SCB is new, so its sticky fault registers hold this one fault and must equal the
    // outcome.
    EXPECT_EQ(scb.read(kHfsr, 4).value(), o.hfsr);
    EXPECT_EQ(scb.read(kCfsr, 4).value(), o.cfsr);
}

const Fault kUndefined = Fault::usage(cfsr::kUndefInstr);

// A handler is taken when it is enabled and more urgent than what is running: 0x10 beats SysTick's
// 0xF8, but an equal priority, as in UsageFault's own handler, does not. PRIMASK raises the
// running priority to 0, which a UsageFault at 0 cannot beat. SVCall has no enable bit, hence its
// cases leave SHCSR at 0. Under HardFault or NMI there is nowhere left to escalate, so the result
// is exception 0.
INSTANTIATE_TEST_SUITE_P(
    Settings, Escalation,
    ::testing::Values(
        EscalationCase{{"disabled_escalates", 0, 0, {}, false}, kUndefined, kHardFault, true},
        EscalationCase{{"enabled_is_taken", kAllEnabled, 0, {}, false}, kUndefined, kUsageFault, false},
        EscalationCase{{"enabled_under_primask_escalates", kAllEnabled, 0, {}, true}, kUndefined, kHardFault, true},
        EscalationCase{{"inside_its_own_handler_escalates", kAllEnabled, 0, {kUsageFault}, false}, kUndefined,
                       kHardFault, true},
        EscalationCase{{"inside_a_lower_handler_is_taken", kAllEnabled, 0x10, {kSysTick}, false}, kUndefined,
                       kUsageFault, false},
        EscalationCase{{"inside_hardfault_locks_up", kAllEnabled, 0, {kHardFault}, false}, kUndefined, 0, false},
        EscalationCase{{"inside_nmi_locks_up", kAllEnabled, 0, {kNmi}, false}, Fault::hard(hfsr::kDebugEvt), 0,
                       false},
        EscalationCase{{"debug_event_goes_to_hardfault", kAllEnabled, 0, {}, false},
                       Fault::hard(hfsr::kDebugEvt), kHardFault, false},
        EscalationCase{{"svc_is_taken", 0, 0x10, {}, false}, Fault{kSvCall}, kSvCall, false},
        EscalationCase{{"svc_at_its_own_priority_escalates", 0, 0x10, {kSvCall}, false}, Fault{kSvCall},
                       kHardFault, true}),
    [](const auto& info) { return std::string(info.param.setting.name); });

// The three faults add up in CFSR: PRECISERR 0x200 with BFARVALID 0x8000, DACCVIOL 0x02 with
// MMARVALID 0x80, and IACCVIOL 0x01 make 0x8283.
TEST(FaultRegisters, TakeTheDataAddressWithItsValidBitAndShowTheActiveHandler) {
    Diagnostics diag;
    SystemControlBlock scb(diag);
    ExceptionController exceptions(scb);
    FaultModel faults(scb, exceptions);
    faults.take(Fault::bus(cfsr::kPreciseErr, 0x3000'0000), false);
    faults.take(Fault{kMemManage, cfsr::kDaccViol, 0, 0x1000'0001}, false);
    faults.take(Fault::memmanage(cfsr::kIaccViol), false);  // no address: MMFAR stays
    EXPECT_EQ(scb.read(kCfsr, 4).value(), 0x0000'8283u);
    EXPECT_EQ(scb.read(kBfar, 4).value(), 0x3000'0000u);
    EXPECT_EQ(scb.read(kMmfar, 4).value(), 0x1000'0001u);

    ASSERT_TRUE(scb.write(kShcsr, 4, kAllEnabled));
    exceptions.activate(kBusFault);
    exceptions.set_pending(kSvCall);
    EXPECT_EQ(scb.read(kShcsr, 4).value(), kAllEnabled | 1u << 1 | 1u << 15);  // BUSFAULTACT, SVCALLPENDED
    EXPECT_FALSE(diag.contains("SHCSR active"));
    ASSERT_TRUE(scb.write(kShcsr, 4, 0));  // would clear the active and pended bits
    EXPECT_TRUE(diag.contains("scb: not modelled: SHCSR active and pended bits"));
}

TEST(FaultNames, AreTheArchitecturesInRegisterOrder) {
    // The names follow bit position, CFSR before HFSR, and not the order of the OR: IACCVIOL is
    // bit 0, DIVBYZERO bit 25.
    EXPECT_EQ(FaultModel::bit_names(cfsr::kDivByZero | cfsr::kIaccViol, hfsr::kForced),
              (std::vector<std::string>{"IACCVIOL", "DIVBYZERO", "FORCED"}));
    // The peripheral region and the system region at the top of the map are execute-never; the two
    // RAM addresses below are not.
    EXPECT_TRUE(FaultModel::execute_never(0x4000'C000));
    EXPECT_TRUE(FaultModel::execute_never(0xFFFF'FFF8));
    EXPECT_FALSE(FaultModel::execute_never(0x6000'0000));  // external RAM: executable
    EXPECT_FALSE(FaultModel::execute_never(0x2007'C000));
}

}  // namespace
}  // namespace vboard
