// The ways an image can end in a fault, each reported as what it is, where it
// happened and in which function.
#include <gtest/gtest.h>

#include "board.h"
#include "images.h"

namespace vboard {
namespace {

struct FaultCase {
    const char* image;
    const char* kind;
    const char* function;  // where the reported pc lies
};

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, EndTheRunWithTheirKindAndPlace) {
    const FaultCase& c = GetParam();
    Board board;
    board.load(testing::test_image(c.image));
    std::vector<BoardEvent> faults;
    board.set_event_observer([&](const BoardEvent& e) {
        if (e.kind == BoardEvent::Kind::Fault) faults.push_back(e);
    });

    EXPECT_EQ(board.run_for_ns(1'000'000), RunEnd::Fault);
    ASSERT_TRUE(board.fault());
    EXPECT_EQ(board.fault()->kind, c.kind) << board.fault()->detail;
    const Symbol* f = board.image().symbols().function_at(board.fault()->pc);
    ASSERT_NE(f, nullptr) << board.describe(board.fault()->pc);
    EXPECT_EQ(f->name, c.function);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].fault_kind, c.kind);
    EXPECT_EQ(faults[0].pc, board.fault()->pc);
    // Running on does not revive a faulted core.
    EXPECT_EQ(board.run_for_ns(1'000'000), RunEnd::Fault);
}

INSTANTIATE_TEST_SUITE_P(
    Images, Faults,
    ::testing::Values(FaultCase{"fault_undefined", "invalid-instruction", "fault_site"},
                      FaultCase{"fault_dsp", "invalid-instruction", "fault_site"},
                      FaultCase{"fault_unmapped", "unmapped-access", "fault_site"},
                      FaultCase{"fault_flash_write", "unmapped-access", "fault_site"},
                      FaultCase{"fault_lockup", "lockup", "HardFault_Handler"},
                      FaultCase{"fault_svc", "svcall", "fault_site"}),
    [](const auto& info) { return std::string(info.param.image); });

TEST(UnhandledAccess, IsReportedWithItsFunctionAndReadsZero) {
    Board board;
    board.load(testing::test_image("unhandled_access"));
    EXPECT_EQ(board.run_for_ns(1'000'000), RunEnd::Done);
    EXPECT_TRUE(board.diagnostics().contains("read of 4 bytes at 0x40004004"));
    EXPECT_TRUE(board.diagnostics().contains("fault_site"));
    EXPECT_EQ(board.read_u32("value"), 0u);
}

TEST(UnhandledAccess, IsABusFaultWhenStrict) {
    Board board(BoardOptions{.strict = true});
    board.load(testing::test_image("unhandled_access"));
    EXPECT_EQ(board.run_for_ns(1'000'000), RunEnd::Fault);
    ASSERT_TRUE(board.fault());
    EXPECT_EQ(board.fault()->kind, "unhandled-access");
    EXPECT_EQ(board.image().symbols().describe(board.fault()->pc).rfind("fault_site", 0), 0u);
}

}  // namespace
}  // namespace vboard
