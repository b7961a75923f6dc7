// vboard run --profile and --stats on the shipped firmware: the files a
// profile writes, the figures the stats print, and how they agree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "vboard_process.h"

namespace vboard_test {
namespace profile_stats_test {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kFirmware = FIRMWARE_ELF;

std::uint64_t figure(const std::string& text, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) throw std::runtime_error("no " + pattern + " in " + text);
    return std::stoull(m[1]);
}

TEST(ProfileAndStats, AgreeOnTheCyclesOfARunAndNameWhereTheyWent) {
    const ScratchDir scratch;
    const std::string profile = scratch.path("profile.txt");
    const Outcome run = run_vboard({"run", kFirmware, "--for", "2s", "--profile", profile, "--stats"});
    ASSERT_EQ(run.exit_code, 0) << run.err;

    // Two seconds at 72 MHz once the PLL is up, a tick a millisecond.
    const std::uint64_t cycles = figure(run.err, "\n  cycles +(\\d+)\n");
    EXPECT_GT(cycles, 143'000'000u);
    EXPECT_LT(cycles, 144'000'000u);
    EXPECT_EQ(figure(run.err, "\n  exceptions taken +(\\d+)\n"), 1999u);
    EXPECT_GT(figure(run.err, "\n  instructions +(\\d+)\n"), 100'000u);
    EXPECT_THAT(run.err, HasSubstr("\n  virtual time      2.000 s\n"));
    const std::uint64_t depth = figure(run.err, "\n  stack high-water +(\\d+) of 516 bytes \\(below 0x100003e8\\)\n");
    EXPECT_GT(depth, 32u);  // at least an exception frame on a call
    EXPECT_LT(depth, 512u);
    EXPECT_THAT(run.err, ContainsRegex("\n  real-time ratio +[0-9.]+ \\([0-9.]+ s of wall time\\)\n"));

    const std::string table = read_file(profile);
    EXPECT_THAT(table, StartsWith("# " + kFirmware + ": 2.000 s of virtual time, " + std::to_string(cycles) +
                                  " cycles; flame graph stacks in " + profile + ".folded\n"));
    EXPECT_THAT(table, ContainsRegex("\nfunction +self cycles +share +calls\n"));
    // The busiest first: the ADC's conversions, polled for.
    EXPECT_THAT(table, ContainsRegex("calls\nAdcConver +[0-9]+ +[0-9.]+% +[0-9]+\n"));
    EXPECT_THAT(table, ContainsRegex("\nUARTSend +[0-9]+ +[0-9.]+% +7\n"));
    EXPECT_EQ(figure(table, "\nSysTick_Handler +\\d+ +[0-9.]+% +(\\d+)\n"), 1999u);
    EXPECT_EQ(figure(table, "\ntotal +(\\d+) 100.00%\n"), cycles);

    // Folded stacks: every line a stack and its cycles, adding up to them all.
    const std::string folded = read_file(profile + ".folded");
    std::uint64_t sum = 0;
    std::istringstream lines(folded);
    for (std::string line; std::getline(lines, line);) {
        ASSERT_THAT(line, ContainsRegex("^Reset_Handler(;[A-Za-z_0-9]+)* [0-9]+$"));
        sum += std::stoull(line.substr(line.rfind(' ') + 1));
    }
    EXPECT_EQ(sum, cycles);
}

TEST(ProfileAndStats, AProfileThatCannotBeWrittenIsBadUsage) {
    const Outcome run = run_vboard({"run", kFirmware, "--for", "1ms", "--profile", "/nonexistent/p.txt"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_THAT(run.err, HasSubstr("vboard: /nonexistent/p.txt: cannot write: "));
}

}  // namespace profile_stats_test
}  // namespace vboard_test
