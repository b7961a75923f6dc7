// The faults an image can cause, each taken as the Cortex-M3 takes it and
// reported in the architecture's words: the kind, the CFSR and HFSR bits, the
// faulting PC, the fault address where the core has one, and the handler the
// run ended in (or a lockup).
#include <gtest/gtest.h>

#include <optional>

#include "board.h"
#include "images.h"

namespace vboard {
namespace faults_test {

// Runs small images that each provoke one fault and checks that the board's record of it matches a
// table row. A case loads its image, runs until Stop::Fault, then reads the result from the report
// in board.fault(), the handler's name and the single event sent to the observer, which have to
// agree. The other tests cover the neighbouring ground: instructions that fault only when trapped,
// a handler that stops with no fault behind it, the status registers as firmware reads them, and
// accesses that no register answers. Each test builds its own Board, so no fault state passes from
// one to the next.
struct FaultCase {
    const char* image;
    const char* kind;
    const char* bits;     // space-separated, CFSR's then HFSR's
    const char* pc;       // a label in the image, or an address ("0x30000000")
    // Empty means the report must hold no address at all. That differs from address 0, which
    // fault_flash_write expects as a real value.
    std::optional<std::uint32_t> address;
    const char* handler;  // the function the run ended in, or "lockup"
};

// The space goes in only once the string has text, so {"PRECISERR", "BFARVALID"} gives "PRECISERR
// BFARVALID" and an empty list gives "". The result is compared as text, so the order of the bits
// matters as well as which are set.
std::string joined(const std::vector<std::string>& bits) {
    std::string s;
    for (const std::string& b : bits) s += (s.empty() ? "" : " ") + b;
    return s;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FaultCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.image; }

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, AreTakenAndReportedAsTheCoreDoes) {
    const FaultCase& c = GetParam();
    Board board;
    board.load(testing::test_image(c.image));
    // The observer appends to this vector by reference, so it has to outlive every run of the
    // board. It is installed before the first run, or the event would be missed.
    std::vector<BoardEvent> faults;
    board.set_event_observer([&](const BoardEvent& e) {
        if (e.kind == BoardEvent::Kind::Fault) faults.push_back(e);
    });

    // The time is a budget of 1 ms: Stop::Limit here would mean that it ran out with no fault
    // taken.
    EXPECT_EQ(board.run_for_ns(1'000'000), Stop::Fault);
    ASSERT_TRUE(board.fault());
    const FaultReport& f = *board.fault();
    EXPECT_EQ(f.kind, c.kind) << board.describe_fault();
    EXPECT_EQ(joined(f.bits), c.bits) << board.describe_fault();
    const std::string pc = c.pc;
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // "0x". "0x30000000" is then parsed as hexadecimal, prefix included, while "fault_at" is
    // looked up among the image's symbols. Literal addresses serve the cases where the PC itself
    // has left the image's code.
    const std::uint32_t expected_pc = pc.rfind("0x", 0) == 0
                                          ? static_cast<std::uint32_t>(std::stoul(pc, nullptr, 16))
                                          : board.symbol(pc).address;
    EXPECT_EQ(f.pc, expected_pc) << board.describe_fault();
    // Both sides are optionals: they are equal when both are empty or when both hold the same
    // address.
    EXPECT_EQ(f.address, c.address) << board.describe_fault();
    EXPECT_EQ(board.fault_handler(), c.handler) << board.describe_fault();
    EXPECT_EQ(f.lockup, std::string(c.handler) == "lockup");

    // One fault gives exactly one event. The assertion also guards the indexing of faults[0]
    // below.
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].fault.kind, c.kind);
    EXPECT_EQ(faults[0].fault.pc, f.pc);
    EXPECT_EQ(faults[0].function, board.where(f.pc));
    EXPECT_EQ(faults[0].handler, c.handler);
    // Running on does not revive a faulted core.
    EXPECT_EQ(board.run_for_ns(1'000'000), Stop::Fault);
}

constexpr std::uint32_t kUnmapped = 0x3000'0000;

// The image's name is also the test's name, so it has to be unique and made of letters, digits and
// underscores. Rows come in pairs where a fault has its own enable: fault_undefined escalates, so
// it has FORCED and ends in HardFault_Handler, while fault_undefined_enabled has neither and ends
// in UsageFault_Handler. The lockup rows lack FORCED too, since a fault that locks the core up is
// not escalated to HardFault.
INSTANTIATE_TEST_SUITE_P(
    Images, Faults,
    ::testing::Values(
        FaultCase{"fault_undefined", "usagefault", "UNDEFINSTR FORCED", "fault_at", {}, "HardFault_Handler"},
        FaultCase{"fault_undefined_enabled", "usagefault", "UNDEFINSTR", "fault_at", {}, "UsageFault_Handler"},
        FaultCase{"fault_dsp", "usagefault", "UNDEFINSTR FORCED", "fault_at", {}, "HardFault_Handler"},
        FaultCase{"fault_coprocessor", "usagefault", "NOCP FORCED", "fault_at", {}, "HardFault_Handler"},
        FaultCase{"fault_arm_state", "usagefault", "INVSTATE FORCED", "arm_target", {}, "HardFault_Handler"},
        FaultCase{"fault_vector_arm_state", "usagefault", "INVSTATE FORCED", "arm_state_handler", {},
                  "HardFault_Handler"},
        FaultCase{"fault_invpc", "usagefault", "INVPC FORCED", "return_at", {}, "HardFault_Handler"},
        FaultCase{"fault_unmapped", "busfault", "PRECISERR BFARVALID FORCED", "fault_at", kUnmapped,
                  "HardFault_Handler"},
        FaultCase{"fault_unmapped_enabled", "busfault", "PRECISERR BFARVALID", "fault_at", kUnmapped,
                  "BusFault_Handler"},
        FaultCase{"fault_flash_write", "busfault", "PRECISERR BFARVALID FORCED", "fault_at", 0u,
                  "HardFault_Handler"},
        FaultCase{"fault_fetch_unmapped", "busfault", "IBUSERR FORCED", "0x30000000", {}, "HardFault_Handler"},
        FaultCase{"fault_fetch_peripheral", "memmanage", "IACCVIOL FORCED", "0x4000c000", {},
                  "HardFault_Handler"},
        FaultCase{"fault_fetch_peripheral_enabled", "memmanage", "IACCVIOL", "0x4000c000", {},
                  "MemManage_Handler"},
        FaultCase{"fault_fetch_device", "memmanage", "IACCVIOL FORCED", "0xa0000000", {}, "HardFault_Handler"},
        FaultCase{"fault_exc_return_in_thread", "memmanage", "IACCVIOL FORCED", "0xfffffff8", {},
                  "HardFault_Handler"},
        FaultCase{"fault_unaligned_ldm", "usagefault", "UNALIGNED FORCED", "fault_at", {}, "HardFault_Handler"},
        FaultCase{"fault_unaligned_ldm_enabled", "usagefault", "UNALIGNED", "fault_at", {}, "UsageFault_Handler"},
        FaultCase{"fault_unaligned_ldrd", "usagefault", "UNALIGNED FORCED", "fault_at", {}, "HardFault_Handler"},
        FaultCase{"fault_unaligned_ldr_trapped", "usagefault", "UNALIGNED FORCED", "fault_at", {},
                  "HardFault_Handler"},
        FaultCase{"fault_divide_by_zero_trapped", "usagefault", "DIVBYZERO FORCED", "fault_at", {},
                  "HardFault_Handler"},
        FaultCase{"fault_stacking", "busfault", "STKERR FORCED", "fault_at", {}, "HardFault_Handler"},
        FaultCase{"fault_unstacking", "busfault", "UNSTKERR FORCED", "return_at", {}, "HardFault_Handler"},
        FaultCase{"fault_vector_table", "hardfault", "VECTTBL", "fault_at", {}, "lockup"},
        FaultCase{"fault_bkpt", "hardfault", "DEBUGEVT", "fault_at", {}, "HardFault_Handler"},
        FaultCase{"fault_lockup", "usagefault", "UNDEFINSTR", "lockup_at", {}, "lockup"},
        FaultCase{"fault_svc_masked", "hardfault", "FORCED", "fault_at", {}, "HardFault_Handler"},
        FaultCase{"fault_reset_vector_erased", "memmanage", "IACCVIOL FORCED", "0xfffffffe", {},
                  "HardFault_Handler"},
        // An even HardFault vector: INVSTATE at HardFault priority.
        FaultCase{"fault_hardfault_vector_arm_state", "usagefault", "INVSTATE", "arm_state_handler", {}, "lockup"},
        FaultCase{"fault_hardfault_vector_erased", "memmanage", "IACCVIOL", "0xfffffffe", {}, "lockup"},
        FaultCase{"fault_hardfault_vector_peripheral", "memmanage", "IACCVIOL", "0x4000c000", {}, "lockup"},
        FaultCase{"fault_hardfault_vector_device", "memmanage", "IACCVIOL", "0xa0000000", {}, "lockup"},
        FaultCase{"fault_hardfault_vector_system", "memmanage", "IACCVIOL", "0xe0000000", {}, "lockup"}),
    [](const auto& info) { return std::string(info.param.image); });

// Without their CCR trap bits the same instructions go on: an unaligned LDR
// reads the bytes, a division by zero gives 0.
TEST(WithoutTheirTrap, AnUnalignedLoadAndADivisionByZeroDoNotFault) {
    // Both pairs must deduce to the same type for the braced list to compile, hence the u on both
    // values. 0x55443322 is what a little-endian load gives from the bytes 0x22, 0x33, 0x44, 0x55
    // at rising addresses.
    for (const auto& [image, value] : {std::pair{"unaligned_ldr_allowed", 0x5544'3322u},
                                       std::pair{"divide_by_zero_allowed", 1u}}) {
        Board board;
        board.load(testing::test_image(image));
        EXPECT_EQ(board.run_for_ns(1'000'000), Stop::Limit) << image << ": " << board.describe_fault();
        EXPECT_EQ(board.read_u32("value"), value) << image;
    }
}

TEST(Vtor, MovesEveryVectorFetchToTheTableItNames) {
    Board board;
    board.load(testing::test_image("vtor_in_ram"));
    EXPECT_EQ(board.run_for_ns(1'000'000), Stop::Limit) << board.describe_fault();
    EXPECT_EQ(board.read_u32("value"), 1u);  // the SVC went through the RAM table
}

TEST(StoppedHandler, WithNoFaultBehindItIsReportedAsItsException) {
    Board board;
    board.load(testing::test_image("fault_svc"));
    EXPECT_EQ(board.run_for_ns(1'000'000), Stop::Fault);
    ASSERT_TRUE(board.fault());
    EXPECT_EQ(board.fault()->kind, "svcall");
    EXPECT_TRUE(board.fault()->bits.empty());
    // SVC is a 2-byte instruction and its exception stacks the address of the next one, hence the
    // 2. A fault such as UNDEFINSTR stacks the address of the faulting instruction itself, so the
    // table above adds nothing.
    EXPECT_EQ(board.fault()->pc, board.symbol("fault_at").address + 2);  // its return address
    EXPECT_EQ(board.fault_handler(), "SVC_Handler");
}

TEST(FaultReport, NamesKindBitsPlaceAddressAndHandler) {
    Board board;
    board.load(testing::test_image("fault_unmapped"));
    ASSERT_EQ(board.run_for_ns(1'000'000), Stop::Fault);
    // The whole sentence is compared, so any change to its wording has to be made here too. Only
    // the place is computed, which keeps the test independent of where the image is linked.
    EXPECT_EQ(board.describe_fault(),
              "busfault (PRECISERR BFARVALID FORCED) at " + board.describe(board.symbol("fault_at").address) +
                  ", address 0x30000000: read of 4 bytes where no memory answers; ended in HardFault_Handler");
}

// The handler reads the fault status registers into `status`, writes their
// bits back and reads them again.
struct StatusCase {
    const char* image;
    std::uint32_t cfsr, hfsr, shcsr;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.image; }

class FaultStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(FaultStatus, IsWhatTheHandlerReadsAndClearsByWritingOne) {
    const StatusCase& c = GetParam();
    Board board;
    board.load(testing::test_image(c.image));
    ASSERT_EQ(board.run_for_ns(1'000'000), Stop::Fault);
    // The second argument is a byte offset into `status`, so 0 to 24 in steps of 4 covers seven
    // words: five from the first reading and two from the second. CFSR and HFSR clear the bits
    // that are written as one, so writing back the value just read leaves 0.
    EXPECT_EQ(board.read_u32("status", 0), c.cfsr);
    EXPECT_EQ(board.read_u32("status", 4), c.hfsr);
    EXPECT_EQ(board.read_u32("status", 8), kUnmapped);  // BFAR
    EXPECT_EQ(board.read_u32("status", 12), 0u);        // MMFAR
    EXPECT_EQ(board.read_u32("status", 16), c.shcsr);
    EXPECT_EQ(board.read_u32("status", 20), 0u);  // CFSR after writing its bits back
    EXPECT_EQ(board.read_u32("status", 24), 0u);  // HFSR the same
}

// 0x8200 is BFARVALID (bit 15) with PRECISERR (bit 9), and 0x40000000 is FORCED (bit 30) in HFSR.
// With BusFault enabled nothing escalates, so HFSR stays 0 and SHCSR shows the BusFault handler
// active.
INSTANTIATE_TEST_SUITE_P(
    Handlers, FaultStatus,
    ::testing::Values(StatusCase{"fault_status", 0x0000'8200, 0x4000'0000, 0},
                      // BUSFAULTACT with the three enables
                      StatusCase{"fault_status_enabled", 0x0000'8200, 0, 0x0007'0002}),
    [](const auto& info) { return std::string(info.param.image); });

// By default such an access does not stop the core: the read gives 0, the run goes on to its
// limit, and a diagnostic names the address and the function.
TEST(UnhandledAccess, IsReportedWithItsFunctionAndReadsZero) {
    Board board;
    board.load(testing::test_image("unhandled_access"));
    EXPECT_EQ(board.run_for_ns(1'000'000), Stop::Limit);
    EXPECT_TRUE(board.diagnostics().contains("read of 4 bytes at 0x40088008"));
    EXPECT_TRUE(board.diagnostics().contains("fault_site"));
    EXPECT_EQ(board.read_u32("value"), 0u);
}

// The same image as above, with the option set when the board is built: the read that gave 0 now
// ends the run, and its address appears in the report.
TEST(UnhandledAccess, IsABusFaultWhenStrict) {
    Board board(BoardOptions{.strict = true});
    board.load(testing::test_image("unhandled_access"));
    EXPECT_EQ(board.run_for_ns(1'000'000), Stop::Fault);
    ASSERT_TRUE(board.fault());
    EXPECT_EQ(board.fault()->kind, "busfault");
    EXPECT_EQ(board.fault()->address, 0x4008'8008u);
    // Only the start of the description is compared, so the text may go on after the function's
    // name, as with an offset into it.
    EXPECT_EQ(board.image().symbols().describe(board.fault()->pc).rfind("fault_site", 0), 0u);
}

}  // namespace faults_test
}  // namespace vboard
