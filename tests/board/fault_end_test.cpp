// A fault handler that never returns has faulted, however it spins: a run
// that ends with one still active (Board::end_run) is the fault that handler
// took, reported as a handler's branch to itself reports it. And a faulted
// run does not cut off what the UART still holds.
#include <gtest/gtest.h>

#include "board.h"
#include "images.h"

namespace vboard {
namespace fault_end_test {

struct SpinCase {
    const char* image;
    const char* bits;        // CFSR's then HFSR's
    const char* pc;          // the faulting instruction's label
    const char* handler;     // the fault handler its vector names, in "ended in"
    unsigned ipsr;           // what runs at the end: that handler, or one above it
    bool blinks;             // LED1, on and off about every millisecond
};

void PrintTo(const SpinCase& c, std::ostream* os) { *os << c.image; }

std::string joined(const std::vector<std::string>& bits) {
    std::string s;
    for (const std::string& b : bits) s += (s.empty() ? "" : " ") + b;
    return s;
}

class FaultHandlerThatSpins : public ::testing::TestWithParam<SpinCase> {};

TEST_P(FaultHandlerThatSpins, EndsTheRunAsTheFaultItTook) {
    const SpinCase& c = GetParam();
    Board board;
    board.load(testing::test_image(c.image));
    std::vector<BoardEvent> faults;
    unsigned led1_changes = 0;
    board.set_event_observer([&](const BoardEvent& e) {
        if (e.kind == BoardEvent::Kind::Fault) faults.push_back(e);
        if (e.kind == BoardEvent::Kind::Led && e.led == 1) ++led1_changes;
    });

    // The handler runs on, as on the chip, to the end of the run.
    ASSERT_EQ(board.run_for_ns(20'000'000), Stop::Limit) << board.describe_fault();
    EXPECT_EQ(board.cpu().ipsr(), c.ipsr);
    EXPECT_TRUE(faults.empty());
    if (c.blinks) {
        EXPECT_GE(led1_changes, 10u);
    } else {
        EXPECT_EQ(led1_changes, 0u);
    }

    EXPECT_EQ(board.end_run(Stop::Limit), Stop::Fault);
    ASSERT_TRUE(board.fault());
    EXPECT_EQ(board.fault()->kind, "usagefault");
    EXPECT_EQ(joined(board.fault()->bits), c.bits);
    EXPECT_EQ(board.fault()->pc, board.symbol(c.pc).address);
    EXPECT_EQ(board.fault_handler(), c.handler);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].fault.pc, board.fault()->pc);
    EXPECT_EQ(faults[0].handler, c.handler);
    EXPECT_EQ(board.run_for_ns(1'000'000), Stop::Fault);
}

INSTANTIATE_TEST_SUITE_P(
    Images, FaultHandlerThatSpins,
    ::testing::Values(SpinCase{"fault_spin_blink", "UNDEFINSTR FORCED", "fault_at", "HardFault_Handler", kHardFault, true},
                      SpinCase{"fault_spin_watchdog", "UNDEFINSTR FORCED", "fault_at", "HardFault_Handler", kHardFault, false},
                      SpinCase{"fault_spin_wfi", "UNDEFINSTR FORCED", "fault_at", "HardFault_Handler", kHardFault, false},
                      SpinCase{"spin_in_hardfault", "UNDEFINSTR FORCED", "main", "HardFault_Handler", kHardFault, false},
                      // SysTick's handler spins above the UsageFault handler.
                      SpinCase{"fault_spin_preempted", "UNDEFINSTR", "fault_at", "UsageFault_Handler", kSysTick, false}),
    [](const auto& info) { return std::string(info.param.image); });

TEST(RunEnd, WithNoFaultHandlerActiveIsNoFault) {
    for (const char* image : {"spin_in_systick", "spin_in_thread", "sleep_forever"}) {
        Board board;
        board.load(testing::test_image(image));
        bool fault_event = false;
        board.set_event_observer([&](const BoardEvent& e) { fault_event |= e.kind == BoardEvent::Kind::Fault; });
        ASSERT_EQ(board.run_for_ns(20'000'000), Stop::Limit) << image;
        EXPECT_EQ(board.end_run(Stop::Limit), Stop::Limit) << image;
        EXPECT_EQ(board.end_run(Stop::Halted), Stop::Halted) << image;
        EXPECT_FALSE(board.fault()) << image << ": " << board.describe_fault();
        EXPECT_FALSE(fault_event) << image;
    }
}

// "fault!\r\n" goes into UART0's FIFO at 62500 baud (PCLK 1 MHz / 16) and the
// fault follows at once; its handler branches to itself, which ends the run.
TEST(FaultedRun, SendsWhatTheUartHeldBackToBack) {
    Board board;
    board.load(testing::test_image("fault_after_send"));
    EXPECT_EQ(board.run_for_ns(10'000'000), Stop::Fault);
    EXPECT_EQ(board.serial_text(0), "fault!\r\n");
    const std::vector<SerialByte>& sent = board.serial();
    ASSERT_EQ(sent.size(), 8u);
    // A frame of 10 bits at 16 us each, one after another.
    EXPECT_EQ(sent.back().t_ns - sent.front().t_ns, 7 * 160'000u);
    EXPECT_GE(board.ns(), sent.back().t_ns + 160'000);  // the last frame has left the pin
}

}  // namespace fault_end_test
}  // namespace vboard
