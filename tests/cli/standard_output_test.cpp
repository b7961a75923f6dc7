// "-" for --serial-out and --trace: the output goes to standard output in
// place of the console text, and no file named "-" appears. Standard output
// that cannot be written is an error, and a reader that goes away ends a
// run or a suite as SIGPIPE would, with the other outputs written up to there.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "vboard_process.h"

namespace vboard_test {
namespace standard_output_test {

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

TEST(StandardOutput, ThatCannotBeWrittenIsExit2WithOneMessage) {
    const ScratchDir scratch;
    const std::string scenario = scratch.write(
        "quick.yaml", "name: quick\nimage: " + kFirmware + "\nsteps:\n  - delay: 10ms\n");
    const std::string junit = scratch.path("report.xml");
    const std::vector<std::vector<std::string>> runs = {
        {"run", kFirmware, "--for", "300ms"},
        {"run", kFirmware, "--for", "300ms", "--trace", "-"},
        {"run", kFirmware, "--for", "300ms", "--serial-out", "-"},
        {"test", scenario, "--junit", junit},
    };
    for (const std::vector<std::string>& args : runs) {
        const Outcome run = run_vboard(args, {.out_path = "/dev/full"});
        EXPECT_EQ(run.exit_code, 2) << args[3];
        EXPECT_EQ(run.err, "vboard: standard output: cannot write: No space left on device\n") << args[3];
    }
    EXPECT_THAT(read_file(junit), HasSubstr("<testcase name=\"quick\""));  // the report is still written
}

TEST(StandardOutput, WhoseReaderHasGoneEndsTheRunAsSigpipeWithTheOtherOutputsWhole) {
    const ScratchDir scratch;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);  // no reader: the first write fails
    const std::string trace = scratch.path("trace.jsonl");
    VboardProcess vboard({"run", kFirmware, "--for", "3s", "--trace", trace}, {.out_fd = ends[1]});
    ::close(ends[1]);
    const Outcome run = vboard.wait();
    EXPECT_EQ(run.exit_code, 141) << run.err;  // as a shell reports a process SIGPIPE ended
    EXPECT_THAT(run.err, ::testing::MatchesRegex("vboard: ended by SIGPIPE at 0\\.[0-9]{3} s of virtual time\n"));

    // Every event up to the end, each line whole.
    const std::string cut = read_file(trace);
    ASSERT_THAT(cut, HasSubstr("\"event\":\"uart\""));
    EXPECT_TRUE(cut.ends_with("}\n"));
    const std::string whole = scratch.path("whole.jsonl");
    ASSERT_EQ(run_vboard({"run", kFirmware, "--for", "1s", "--trace", whole}).exit_code, 0);
    EXPECT_THAT(read_file(whole), ::testing::StartsWith(cut));
}

TEST(StandardOutput, WhoseReaderHasGoneStopsASuiteAsSigpipeWithTheReportWritten) {
    const ScratchDir scratch;
    const std::string quick = scratch.write("quick.yaml", "name: quick\nimage: " + kFirmware + "\nsteps:\n  - delay: 1ms\n");
    const std::string endless = scratch.write("endless.yaml", "name: endless\nimage: " + std::string(TEST_IMAGES_DIR) +
                                                                 "/spin_in_systick.elf\ntimeout: 100000s\nsteps:\n"
                                                                 "  - delay: 99999s\n");
    const std::string junit = scratch.path("report.xml");
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    VboardProcess vboard({"test", quick, endless, "-j", "1", "--junit", junit}, {.out_fd = ends[1]});
    ::close(ends[1]);
    ASSERT_TRUE(vboard.ends_within(std::chrono::seconds(60)));  // the endless one is stopped
    const Outcome run = vboard.wait();
    EXPECT_EQ(run.exit_code, 141);
    EXPECT_EQ(run.err, "vboard: ended by SIGPIPE with 1 of 2 scenarios finished\n");
    EXPECT_THAT(read_file(junit), HasSubstr("tests=\"1\" failures=\"0\""));
}

// A descriptor the caller closed is not taken by an output file, which would
// get the console's text (descriptor 1) or the stats (descriptor 2).
TEST(StandardOutput, ClosedByTheCallerIsNeverAnOutputFile) {
    for (const int closed : {1, 2}) {
        const ScratchDir scratch;
        const std::string trace = scratch.path("trace.jsonl");
        const Outcome run = run_vboard({"run", kFirmware, "--for", "300ms", "--stats", "--trace", trace},
                                       {.closed = {closed}});
        // Standard output closed, the console's text is lost, as a write to it would have been.
        EXPECT_EQ(run.exit_code, closed == 1 ? 2 : 0) << closed;
        if (closed == 1) {
            EXPECT_THAT(run.err, HasSubstr("vboard: standard output: cannot write: Bad file descriptor\n"));
        }
        std::istringstream lines(read_file(trace));
        unsigned count = 0;
        for (std::string line; std::getline(lines, line); ++count)
            ASSERT_THAT(line, ::testing::MatchesRegex(R"(\{"t_ns":[0-9]+,"event":.*\})")) << closed << ": " << line;
        EXPECT_GE(count, 350u) << closed;
    }
    const Outcome dash = run_vboard({"run", kFirmware, "--for", "300ms", "--trace", "-"}, {.closed = {1}});
    EXPECT_EQ(dash.exit_code, 2);
    EXPECT_EQ(dash.err, "vboard: standard output: cannot write: Bad file descriptor\n");
}

}  // namespace standard_output_test
}  // namespace vboard_test
