// vboard run --semihosting on the semihosting images (tests/images/semihosting_*.c),
// one a call group: what each call answers in the Arm semihosting interface's
// terms, where the console's text goes, the exit statuses, the refusals; and
// the same images without the option, and a BKPT with GDB attached.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "image/elf_image.h"
#include "rsp_client.h"
#include "vboard/gdb/gdb_protocol.h"
#include "vboard_process.h"

namespace vboard_test {
namespace semihosting_run_test {

using ::testing::HasSubstr;
using ::testing::Not;

// Takes the bare name of a test image, without directory or extension. The path it builds is also
// compared word for word with vboard's own output, as the default command line and in the error
// about overwriting the image, so its form matters beyond opening the file.
std::string image(const std::string& name) { return std::string(TEST_IMAGES_DIR) + "/" + name + ".elf"; }

TEST(SemihostingRun, ServesTheConsoleCallsWithStandardInputAsTheConsolesInput) {
    const ScratchDir scratch;
    const std::string console = image("semihosting_console");
    // No --semihosting-cmdline is given, so the firmware must get the image's path, exactly as
    // passed here, as its command line. Its expected length is computed, since the directory
    // depends on the build.
    const Outcome run = run_vboard({"run", console, "--semihosting", "--for", "1s"},
                                   {.in_path = scratch.write("stdin", "hello\nX")});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // ESPIPE is 29 and EBADF 9; a read of 15 bytes that got the 7 there were
    // leaves 8; then the input is at its end, and SYS_READC says -1.
    EXPECT_EQ(run.out,
              "A\n"
              "write0 line\n"
              "written by SYS_WRITE\n"
              "write left 0\n"
              "istty 1\n"
              "flen 0\n"
              "seek -1\n"
              "errno 29\n"
              "istty of a closed handle -1\n"
              "errno 9\n"
              "iserror -1 1\n"
              "iserror 0 0\n"
              "read left 8\n"
              "read: hello\nX\n"
              "readc -1\n"
              "close 0\n"
              "close again -1\n"
              "features flen 5\n"
              "features read left 0\n"
              "features: SHFB1\n"
              "cmdline 0\n"
              "cmdline: " + console + "\n"
              "cmdline length " + std::to_string(console.size()) + "\n"
              "heap 0x10004000 0x10005000 stack 0x10000400 0x00000000\n");
    // The seek and the closed handle that answer -1 are answers to the firmware, not news for the
    // user, so they must leave standard error empty.
    EXPECT_EQ(run.err, "");
}

TEST(SemihostingRun, GivesTheCommandLineAsked) {
    const Outcome run = run_vboard({"run", image("semihosting_console"), "--semihosting", "--for", "1s",
                                    "--semihosting-cmdline", "unit-tests --verbose"});
    // The option's text replaces the image's path altogether. The length is 10 for unit-tests, 1
    // for the space and 9 for --verbose, so 20 without a terminating zero.
    EXPECT_THAT(run.out, HasSubstr("cmdline: unit-tests --verbose\ncmdline length 20\n"));
}

TEST(SemihostingRun, KeepsTimeInVirtualTimeFromAFixedStart) {
    const Outcome run = run_vboard({"run", image("semihosting_time"), "--semihosting", "--for", "1s"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // Ten SysTick wraps of 40,000 cycles at the 4 MHz reset clock are 100 ms:
    // SYS_CLOCK counts 10 centiseconds, SYS_ELAPSED (at SYS_TICKFREQ's 1 GHz)
    // 100 ms and the few instructions around the wait, SYS_TIME stays within
    // its first second from 2024-01-01T00:00:00Z (1704067200).
    EXPECT_THAT(run.out, HasSubstr("tickfreq 1000000000\n"
                                   "clock before 0\n"
                                   "clock after 10\n"
                                   "time before 1704067200\n"
                                   "time after 1704067200\n"));
    const std::size_t at = run.out.find("elapsed ns ");
    // This has to stop the test: with nothing found, at + 11 would wrap round to 10 and the number
    // would be parsed from unrelated text.
    ASSERT_NE(at, std::string::npos) << run.out;
    // "elapsed ns " is 11 characters long, and stol stops at the newline after the digits.
    const long elapsed = std::stol(run.out.substr(at + 11));
    EXPECT_GE(elapsed, 100'000'000);
    EXPECT_LT(elapsed, 100'010'000);  // 40 instructions of 250 ns
    // The elapsed count is 64 bits in two words. The high one stays 0 until 2^32 ns, about 4.29 s,
    // far beyond the 100 ms waited here.
    EXPECT_THAT(run.out, HasSubstr("elapsed high word 0\n"));
}

// One row of the exit table. The image's name also names the test: the generator at the
// instantiation cuts the 12 characters of "semihosting_", so semihosting_exit_3 becomes exit_3. A
// new image therefore needs that prefix, and a remainder of letters, digits and underscores that
// no other row has.
struct ExitCase {
    const char* image;
    // What the vboard process itself must exit with. 255 is the largest status a POSIX parent gets
    // back from wait, which makes it the upper edge worth a row.
    int status;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in ExitCase's namespace.
// Without it a failure would show the struct's raw bytes, a pointer among them.
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.image; }

class SemihostingExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(SemihostingExit, EndsTheRunAtOnceWithTheFirmwaresStatus) {
    // There is no --for, so the run has no time limit of its own and it is the firmware's exit
    // call that has to end it.
    const Outcome run = run_vboard({"run", image(GetParam().image), "--semihosting"});
    EXPECT_EQ(run.exit_code, GetParam().status) << run.err;
    EXPECT_EQ(run.out, "exiting\n");  // nothing after the call
}

// SYS_EXIT: an application exit is 0, any other reason 1; SYS_EXIT_EXTENDED
// gives an application exit's code.
INSTANTIATE_TEST_SUITE_P(Statuses, SemihostingExit,
                         ::testing::Values(ExitCase{"semihosting_exit_application", 0},
                                           ExitCase{"semihosting_exit_other_reason", 1},
                                           ExitCase{"semihosting_exit_3", 3},
                                           ExitCase{"semihosting_exit_255", 255}),
                         [](const auto& info) { return std::string(info.param.image).substr(12); });

TEST(SemihostingRun, RefusesTheHostsFilesAndShellWithEaccesAndAWarning) {
    const ScratchDir scratch;
    const Outcome run = run_vboard({"run", image("semihosting_refused"), "--semihosting", "--for", "1s"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // Each refused call answers -1 and then leaves its errno for the firmware to fetch, hence the
    // pairs. The firmware carries on after every refusal, so one run covers all five.
    EXPECT_EQ(run.out,  // EACCES is 13
              "open -1\nerrno 13\nremove -1\nerrno 13\nrename -1\nerrno 13\n"
              "tmpnam -1\nerrno 13\nsystem -1\nerrno 13\n");
    // The firmware sees just an errno, so the user is told of each refusal on standard error, by
    // the call's name and where it came from.
    for (const char* call : {"SYS_OPEN", "SYS_REMOVE", "SYS_RENAME", "SYS_TMPNAM", "SYS_SYSTEM"})
        EXPECT_THAT(run.err, HasSubstr(std::string("vboard: warning: semihosting: ") + call + " from "));
    EXPECT_THAT(run.err, HasSubstr("refused opening \"host-file.txt\" on the host"));
    EXPECT_THAT(run.err, HasSubstr("refused running \"touch host-file.txt\" in the host's shell"));
    // The refused open and the refused touch name the same file, so one check covers both. The
    // path is relative to the test's own working directory, where a file of that name left from
    // before would fail the test too.
    struct stat st {};
    EXPECT_NE(::stat("host-file.txt", &st), 0) << "the firmware reached the host";
}

TEST(SemihostingRun, WritesTheOutputToItsFileAndTheTraceInsteadOfStandardOutput) {
    const ScratchDir scratch;
    const std::string out = scratch.path("semihosting.txt"), trace = scratch.path("trace.jsonl");
    const Outcome run = run_vboard(
        {"run", image("semihosting_exit_3"), "--semihosting", "--semihosting-out", out, "--trace", trace});
    EXPECT_EQ(run.exit_code, 3);
    // The same text that the exit tests find on standard output must now be in the file, whole
    // although the run ended right after it was written, and standard output must stay empty.
    EXPECT_EQ(read_file(out), "exiting\n");
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr("vboard: the firmware exited with status 3\n"));
    const std::string lines = read_file(trace);
    // A raw string, because the trace holds the newline as JSON's two characters, a backslash and
    // an n. The match starts at "event" to leave out whatever fields come before it.
    EXPECT_THAT(lines, HasSubstr(R"("event":"semihosting","call":"SYS_WRITE0","text":"exiting\n"})"));
    // The closing brace is part of the match, so a status such as 30 would not pass for 3.
    EXPECT_THAT(lines, HasSubstr(R"("event":"semihosting","call":"SYS_EXIT_EXTENDED","status":3})"));
}

TEST(SemihostingRun, ItsOutputFileIsCheckedAsEveryOutputIs) {
    const std::string exit_3 = image("semihosting_exit_3");
    // The image is named as its own output file. This has to be refused before the file is opened
    // for writing, or the image that other tests share would be lost.
    const Outcome on_image = run_vboard({"run", exit_3, "--semihosting", "--semihosting-out", exit_3});
    // This image exits with 3 when it is served, so a 2 here and below tells a refused command
    // line from a firmware that ran.
    EXPECT_EQ(on_image.exit_code, 2);
    EXPECT_THAT(on_image.err, HasSubstr("--semihosting-out: " + exit_3 + " is the image this run reads"));
    const Outcome both = run_vboard({"run", exit_3, "--semihosting", "--semihosting-out", "-", "--trace", "-"});
    EXPECT_EQ(both.exit_code, 2);
    EXPECT_THAT(both.err, HasSubstr("--trace and --semihosting-out cannot both be - (standard output)"));
    const Outcome without = run_vboard({"run", exit_3, "--semihosting-out", "x.txt"});
    EXPECT_EQ(without.exit_code, 2);
    EXPECT_THAT(without.err, HasSubstr("--semihosting"));
}

TEST(SemihostingRun, WithoutTheOptionTheFaultSaysItWasASemihostingCallAndNamesTheOption) {
    const Outcome run = run_vboard({"run", image("semihosting_exit_3"), "--for", "1s"});
    // Served, this image exits with 3 as well, so the status alone does not tell the two apart.
    // The empty output and the fault report below do.
    EXPECT_EQ(run.exit_code, 3);  // faulted
    EXPECT_EQ(run.out, "");
    // DEBUGEVT is the HardFault status bit for a debug event, which a BKPT becomes when no
    // debugger is there to take it.
    EXPECT_THAT(run.err, HasSubstr("hardfault (DEBUGEVT)"));
    EXPECT_THAT(run.err, HasSubstr("bkpt 0xab, a semihosting call"));
    EXPECT_THAT(run.err, HasSubstr("run with --semihosting to serve it"));
}

TEST(SemihostingRun, OnTheInteractiveTerminalItsLinesAreInColourAndItHasNoInput) {
    VboardOnTerminal vboard({"run", image("semihosting_console"), "--semihosting"}, 24, 100);
    // Cyan and back to the default colour, line by line (SGR 36 and 39).
    ASSERT_TRUE(vboard.read_until("\x1b[36mwrite0 line\x1b[39m"));
    // All 15 bytes asked for are left, so nothing was read; the run with 7 bytes of standard input
    // leaves 8.
    ASSERT_TRUE(vboard.read_until("\x1b[36mread left 15\x1b[39m")) << vboard.screen_bytes();  // the keys are not its input
    EXPECT_EQ(vboard.wait(), 0);
}

TEST(SemihostingRun, WithGdbAttachedABkptStopsForGdbBeforeIt) {
    const std::string bkpt = image("fault_bkpt");
    // Port 0 lets the system pick a free port, so tests can run side by side. The number has to be
    // read back from standard error.
    VboardProcess vboard({"run", bkpt, "--gdb", "0", "--for", "1s"});
    static const std::regex kWaiting("vboard: waiting for GDB on port (\\d+)\n");
    std::smatch m;
    // Declared outside the lambda because m holds iterators into it: m[1] is read after the wait,
    // so err must still be alive and unchanged by then.
    std::string err;
    ASSERT_TRUE(eventually([&] {
        err = vboard.err_so_far();
        return std::regex_search(err, m, kWaiting);
    }));
    RspClient gdb(static_cast<std::uint16_t>(std::stoi(m[1])));
    gdb.send_packet("c");
    EXPECT_EQ(gdb.reply(), "S05");  // SIGTRAP, not a fault's SIGSEGV
    // Register numbers are hexadecimal in the remote protocol, so pf reads register 15, the
    // program counter.
    gdb.send_packet("pf");
    // The address comes from the image's own symbol table, so the test holds when the image is
    // rebuilt with another layout. Had the BKPT been stepped over, the program counter would be
    // past fault_at.
    const std::uint32_t at = vboard::ElfImage::read(bkpt).symbols().find("fault_at").value().address;
    EXPECT_EQ(gdb.reply(), vboard::cli::gdb::register_hex(at));
    // A kill gets no reply to wait for, so the process ending is what shows it was obeyed. The
    // minute only bounds a broken run.
    gdb.send_packet("k");
    EXPECT_TRUE(vboard.ends_within(std::chrono::seconds(60)));
}

}  // namespace semihosting_run_test
}  // namespace vboard_test

namespace vboard_test {
namespace semihosting_run_test {

// The on-target unit test of docs/on-target-tests.md, as the page runs it.
TEST(OnTargetUnitTest, PassesWithExitStatus0AndFailsWithTheNumberOfFailures) {
    const Outcome pass = run_vboard({"run", image("unit_test_example"), "--semihosting"});
    EXPECT_EQ(pass.exit_code, 0) << pass.err;
    EXPECT_EQ(pass.out, "PASS zero\nPASS every digit\nPASS the reference\nfailures 0\n");
    const Outcome fail = run_vboard({"run", image("unit_test_example_broken"), "--semihosting"});
    // The status is the count of failed checks. A refused command line gives 2 as well, so the
    // output below is what shows that the firmware ran.
    EXPECT_EQ(fail.exit_code, 2);
    EXPECT_THAT(fail.out, HasSubstr("FAIL every digit: got 1.2"));
    EXPECT_THAT(fail.out, HasSubstr("failures 2\n"));
}

TEST(OnTargetUnitTest, RunsAsAScenarioThatExpectsTheExit) {
    const ScratchDir scratch;
    // The scenario names no image, so the same file serves both runs below, with --image choosing
    // the passing or the broken firmware.
    const std::string scenario = scratch.write("unit-tests.yaml",
                                               "name: the unit tests pass\n"
                                               "semihosting: true\n"
                                               "timeout: 5s\n"
                                               "steps:\n"
                                               "  - expect-exit: 0\n");
    const std::string junit = scratch.path("junit.xml");
    const Outcome pass = run_vboard({"test", scenario, "--image", image("unit_test_example"), "--junit", junit});
    EXPECT_EQ(pass.exit_code, 0) << pass.out << pass.err;
    const Outcome fail = run_vboard({"test", scenario, "--image", image("unit_test_example_broken")});
    // vboard test answers 1 for a failed scenario whatever the firmware's status was; the
    // firmware's own 2 appears in the step's message instead.
    EXPECT_EQ(fail.exit_code, 1);
    EXPECT_THAT(fail.out, HasSubstr("step 1 expect-exit 0: the firmware exited with status 2"));
}

TEST(OnTargetUnitTest, AScenarioWithoutSemihostingIsToldOfItAndVboardTestCanGiveIt) {
    const ScratchDir scratch;
    const std::string scenario = scratch.write("plain.yaml",
                                               "name: the unit tests pass\n"
                                               "steps:\n"
                                               "  - delay: 1s\n");
    // Neither the scenario nor the command line turns semihosting on, so the firmware's first call
    // faults during the delay, and the message must name both ways to allow it.
    const Outcome off = run_vboard({"test", scenario, "--image", image("unit_test_example")});
    EXPECT_EQ(off.exit_code, 1);
    EXPECT_THAT(off.out, HasSubstr("bkpt 0xab is a semihosting call: give the scenario semihosting: true, or run "
                                   "vboard test --semihosting"));
    // Served, the firmware exits within the delay, which it cuts short.
    const Outcome on = run_vboard({"test", scenario, "--image", image("unit_test_example"), "--semihosting"});
    // Even an exit with status 0 fails the scenario here, since the step under way is a delay and
    // not an expect-exit.
    EXPECT_EQ(on.exit_code, 1);
    EXPECT_THAT(on.out, HasSubstr("step 1 delay 1s: the firmware exited with status 0"));
}

}  // namespace semihosting_run_test
}  // namespace vboard_test
