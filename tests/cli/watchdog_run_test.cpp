// vboard run of an image the watchdog resets (tests/images/watchdog_reset.c,
// 10 ms after its last feed at 20 ms): the run's warning, the trace's reset
// event and --stats each say so.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "images.h"
#include "vboard_process.h"

namespace vboard_test {
namespace watchdog_run_test {

using ::testing::HasSubstr;

TEST(WatchdogRun, WarningTraceAndStatsSayTheWatchdogResetTheChip) {
    ScratchDir dir;
    const std::string trace = dir.path("trace.jsonl");
    const Outcome run = run_vboard({"run", vboard::testing::test_image("watchdog_reset"), "--for", "100ms",
                                    "--stats", "--trace", trace});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("vboard: warning: wdt: the watchdog timed out at 0.030"));
    EXPECT_THAT(run.err, HasSubstr("watchdog resets   1 (the last at 0.030 s)"));
    EXPECT_THAT(read_file(trace), HasSubstr(R"("event":"reset","cause":"watchdog"})"));
}

}  // namespace watchdog_run_test
}  // namespace vboard_test
