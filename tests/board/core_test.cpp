// The core's exception model as the architecture gives it, each rule on the
// small image core.S: a handler that runs MSR and CPS returns, the process
// stack and EXC_RETURN, a thread started by SVC, PendSV, BASEPRI, the NVIC's
// registers and interrupts in priority order with tail-chaining, the hints,
// unprivileged thread mode, and sleep across the run's slices.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board.h"
#include "images.h"

namespace vboard {
namespace core_test {

constexpr Cycles kBudget = 1'000'000;
constexpr std::uint32_t kExcReturnThreadMsp = 0xFFFF'FFF9;
constexpr std::uint32_t kExcReturnThreadPsp = 0xFFFF'FFFD;
constexpr unsigned kSvCallNumber = 11, kPendSvNumber = 14;

class Core : public ::testing::Test {
protected:
    void SetUp() override {
        board.load(testing::test_image("core"));
        ASSERT_EQ(board.run_to("idle", 10'000), Stop::Breakpoint);
    }
    std::uint32_t call(const char* function, std::vector<std::uint32_t> args = {}) {
        const CallResult r = board.call(function, std::move(args), kBudget);
        EXPECT_TRUE(r.ok) << function << ": " << r.error;
        return r.value;
    }
    std::vector<unsigned> entries() {
        const auto bytes = board.read_bytes("entries");
        return {bytes.begin(), bytes.begin() + board.read_u32("entry_count")};
    }
    std::uint32_t symbol(const char* name) { return board.symbol(name).address; }
    Board board;
};

TEST_F(Core, AHandlerThatRunsMsrAndCpsReturns) {
    // The engine knows it is in handler mode after the handler's own MSR and
    // CPS: its exception-exit, not its fetch fault, ends the handler.
    EXPECT_EQ(call("svc_call", {0}), 0u);
    EXPECT_FALSE(board.fault()) << board.describe_fault();
    EXPECT_EQ(entries(), std::vector<unsigned>{kSvCallNumber});
    EXPECT_EQ(board.read_u32("svc_lr"), kExcReturnThreadMsp);
    EXPECT_EQ(board.read_u32("svc_primask"), 1u);  // its CPSID I took
}

TEST_F(Core, AnExceptionFromAThreadOnPspStacksThereAndReturnsThere) {
    const std::uint32_t top = symbol("process_stack_top");
    EXPECT_EQ(call("svc_on_psp"), top);  // unstacked from PSP, r4-r11 kept
    EXPECT_FALSE(board.fault()) << board.describe_fault();
    EXPECT_EQ(board.read_u32("svc_lr"), kExcReturnThreadPsp);
    EXPECT_EQ(board.read_u32("svc_psp"), top - 32);  // the frame went there
    EXPECT_EQ(board.read_u32("svc_control"), 0u);    // the handler on MSP: SPSEL clear
}

TEST_F(Core, SvcReturningWithFffffffdStartsAThreadOnPsp) {
    board.load(testing::test_image("core_thread"));
    ASSERT_EQ(board.run_to("thread_done", 100'000), Stop::Breakpoint) << board.describe_fault();
    EXPECT_EQ(board.read_u32("thread_r0"), 0x1234u);       // from the frame on PSP
    EXPECT_EQ(board.read_u32("thread_control"), 2u);       // SPSEL set, privileged
    EXPECT_EQ(board.read_u32("thread_sp"), symbol("process_stack_top"));
    EXPECT_EQ(board.cpu().reg(CoreReg::PSP), symbol("process_stack_top"));
    EXPECT_EQ(board.cpu().reg(CoreReg::SP), board.cpu().reg(CoreReg::PSP));
    EXPECT_EQ(board.cpu().reg(CoreReg::CONTROL), 2u);
}

TEST_F(Core, PendSvSetByIcsrIsTakenAndLeavesIcsrClear) {
    const std::uint32_t icsr = call("pend_pendsv");
    EXPECT_EQ(entries(), std::vector<unsigned>{kPendSvNumber});
    EXPECT_EQ(icsr & (1u << 28), 0u);  // PENDSVSET: no longer pending
    EXPECT_EQ(icsr & 0x1FF, 0u);       // VECTACTIVE: thread mode
    EXPECT_EQ(board.read_u32("pendsv_lr"), kExcReturnThreadMsp);
}

TEST_F(Core, TailChainsFromSvcIntoThePendSvItPendedWithoutUnstacking) {
    EXPECT_EQ(call("svc_call", {1}), 0u);
    EXPECT_EQ(entries(), (std::vector<unsigned>{kSvCallNumber, kPendSvNumber}));
    // PendSV entered with the SVC's EXC_RETURN, on the SVC's frame.
    EXPECT_EQ(board.read_u32("pendsv_lr"), kExcReturnThreadMsp);
    EXPECT_EQ(board.read_u32("pendsv_msp"), board.read_u32("svc_msp"));
}

TEST_F(Core, BasepriHoldsALowerPriorityTickUntilItDrops) {
    ASSERT_TRUE(board.call("start_ticks", {200}, 1000).ok);
    // 5000 turns of a two-instruction loop: some 50 tick periods masked.
    EXPECT_EQ(call("masked_ticks", {5000}), 0u);
    // The tick held pending is taken right after the MSR that drops the
    // mask, once however many periods passed.
    EXPECT_EQ(board.read_u32("after_unmask"), 1u);
    ASSERT_TRUE(board.call("stop_ticks", {}, 1000).ok);
}

TEST_F(Core, BasepriKeepsFivePriorityBitsAndBasepriMaxOnlyRaisesIt) {
    // BASEPRI 0x47 reads 0x40 (bits 2:0 not implemented); BASEPRI_MAX 0x60
    // then leaves 0x40, a higher priority. From 0, BASEPRI_MAX sets it.
    EXPECT_EQ(call("basepri_of", {0x47}), 0x4040u);
    EXPECT_EQ(call("basepri_of", {0}), 0x6000u);
}

TEST_F(Core, NvicPriorityBytesKeepTheirFiveImplementedBits) {
    EXPECT_EQ(call("set_priority", {5, 0xFF}), 0xF8u);
    EXPECT_EQ(call("set_priority", {34, 0x47}), 0x40u);
}

TEST_F(Core, PendingInterruptsAreTakenInPriorityThenNumberOrderOnceCpsieDrops) {
    call("set_priority", {2, 0x80});
    call("set_priority", {5, 0x40});
    call("set_priority", {9, 0x40});
    // IRQ 2, 5, 9 pended at once under PRIMASK: IRQ 5 and 9 share the
    // highest priority (the lower number first), IRQ 2 last.
    EXPECT_EQ(call("pend_irqs", {(1u << 2) | (1u << 5) | (1u << 9)}), 3u);
    EXPECT_EQ(entries(), (std::vector<unsigned>{16 + 5, 16 + 9, 16 + 2}));
}

TEST_F(Core, WfeAfterSevYieldRun) {
    EXPECT_EQ(call("hints"), 7u);
    EXPECT_FALSE(board.fault()) << board.describe_fault();
}

TEST_F(Core, UnprivilegedThreadModeCannotMaskButItsHandlersCan) {
    EXPECT_EQ(call("unprivileged", {3}), 0u);      // its CPSID I was ignored
    EXPECT_EQ(board.read_u32("svc_primask"), 1u);  // the SVC handler's took
    EXPECT_EQ(board.read_u32("svc_control"), 1u);  // nPRIV as the thread had it
}

TEST_F(Core, UnprivilegedAccessToTheSystemControlSpaceIsABusFault) {
    EXPECT_FALSE(board.call("unprivileged_icsr", {}, kBudget).ok);
    ASSERT_TRUE(board.fault());
    const FaultReport& f = *board.fault();
    EXPECT_EQ(f.kind, "busfault");
    EXPECT_EQ(f.address, 0xE000'ED04u);
    EXPECT_EQ(f.pc, symbol("icsr_read"));  // precise: the load itself
    EXPECT_EQ(board.fault_handler(), "HardFault_Handler");  // BusFault disabled: escalated
}

TEST_F(Core, WfiSleepsToTheTickThatWakesIt) {
    ASSERT_TRUE(board.call("start_ticks", {100'000}, 1000).ok);
    const auto instructions = board.cpu().instructions();
    const Cycles start = board.clock().now();
    EXPECT_EQ(call("sleep_until_tick"), 1u);
    EXPECT_LT(board.cpu().instructions() - instructions, 100u);  // asleep, not running
    EXPECT_GT(board.clock().now() - start, 1'000u);
    ASSERT_TRUE(board.call("stop_ticks", {}, 1000).ok);
}

TEST_F(Core, WfiUnderPrimaskWakesWithoutTakingTheTick) {
    ASSERT_TRUE(board.call("start_ticks", {5'000}, 1000).ok);
    EXPECT_EQ(call("wfi_masked"), 0x100u);  // none taken asleep, one after CPSIE I
    ASSERT_TRUE(board.call("stop_ticks", {}, 1000).ok);
}

TEST_F(Core, WfeTakesASetEventAndSleepsOnAClearOne) {
    ASSERT_TRUE(board.call("start_ticks", {5'000}, 1000).ok);
    EXPECT_EQ(call("wfe_sleeps"), 1u);
    ASSERT_TRUE(board.call("stop_ticks", {}, 1000).ok);
}

TEST_F(Core, SleepOnExitKeepsTheThreadAsleepBetweenHandlers) {
    board.write_u32("ticks", 0);
    board.write_u32("wake_after", 5);
    ASSERT_TRUE(board.call("start_ticks", {2'000}, 1000).ok);
    EXPECT_EQ(call("sleep_on_exit"), 5u);  // not the first tick: the thread slept on
    ASSERT_TRUE(board.call("stop_ticks", {}, 1000).ok);
}

TEST_F(Core, AFaultReportSaysTheThreadRanOnTheProcessStack) {
    EXPECT_FALSE(board.call("fault_on_psp", {}, kBudget).ok);
    ASSERT_TRUE(board.fault());
    EXPECT_TRUE(board.fault()->process_stack);
    EXPECT_EQ(board.fault()->sp, symbol("process_stack_top"));
    char psp[16];
    std::snprintf(psp, sizeof psp, "0x%08x", symbol("process_stack_top"));
    EXPECT_NE(board.describe_fault().find(std::string("on the process stack (psp ") + psp + ")"), std::string::npos)
        << board.describe_fault();
}

TEST_F(Core, TheMpuIsNotModelledAndSaysSo) {
    EXPECT_EQ(call("mpu_type"), 0u);  // no regions
    EXPECT_TRUE(board.diagnostics().contains("nvic: not modelled: the MPU")) << "no warning";
    EXPECT_FALSE(board.fault());
}

TEST(CoreSleep, WfiSleepsAcrossTheRunsSlicesWithNothingToWakeIt) {
    Board board;
    board.load(testing::test_image("sleep_forever"));
    ASSERT_EQ(board.run_for_ns(10'000'000), Stop::Limit);
    const auto instructions = board.cpu().instructions();
    for (int slice = 0; slice < 5; ++slice) ASSERT_EQ(board.run_for_ns(10'000'000), Stop::Limit);
    EXPECT_EQ(board.cpu().instructions(), instructions);  // asleep throughout
    EXPECT_TRUE(board.cpu().sleeping());
}

}  // namespace core_test
}  // namespace vboard
