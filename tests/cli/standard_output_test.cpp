// "-" for --serial-out and --trace: the output goes to standard output in
// place of the console text, and no file named "-" appears.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "vboard_process.h"

namespace vboard_test {
namespace {

using ::testing::HasSubstr;

const std::string kFirmware = FIRMWARE_ELF;

TEST(DashOutput, SerialOutDashPutsUart0sRawBytesOnStandardOutput) {
    const ScratchDir scratch;
    const std::string file = scratch.path("serial.bin");
    const Outcome to_file = run_vboard({"run", kFirmware, "--for", "300ms", "--serial-out", file});
    const Outcome to_stdout = run_vboard({"run", kFirmware, "--for", "300ms", "--serial-out", "-"});
    ASSERT_EQ(to_stdout.exit_code, 0) << to_stdout.err;
    EXPECT_GE(to_stdout.out.size(), 350u);
    EXPECT_EQ(to_stdout.out, read_file(file));  // raw, zero bytes and GB2312 as sent
    EXPECT_FALSE(std::filesystem::exists("-"));
}

TEST(DashOutput, TraceDashPutsOnlyJsonLinesOnStandardOutput) {
    const Outcome run = run_vboard({"run", kFirmware, "--for", "300ms", "--trace", "-"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::istringstream lines(run.out);
    unsigned count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        ASSERT_THAT(line, ::testing::MatchesRegex(R"(\{"t_ns":[0-9]+,"event":.*\})")) << line;
    EXPECT_GE(count, 350u);  // a uart event for each byte of the banner at least
    EXPECT_FALSE(std::filesystem::exists("-"));
}

TEST(DashOutput, BothOnStandardOutputIsBadUsage) {
    const Outcome run = run_vboard({"run", kFirmware, "--for", "1ms", "--serial-out", "-", "--trace", "-"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_THAT(run.err, HasSubstr("cannot both be -"));
}

}  // namespace
}  // namespace vboard_test
