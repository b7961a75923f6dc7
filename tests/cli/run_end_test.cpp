// Every run ends when asked, whatever the firmware does: at --for, on SIGINT,
// SIGTERM or SIGHUP (exit code 128 + the signal's number, the outputs
// flushed), and on GDB's Ctrl-C. (Inside a fault handler, a run ends as the
// fault: fault_end_test.cpp.) The wall time a signal takes is printed, not
// asserted: the machine is shared; the bound only keeps a hang from passing.
#include <signal.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

#include "rsp_client.h"
#include "vboard/gdb/gdb_protocol.h"
#include "vboard_process.h"

namespace vboard_test {
namespace run_end_test {

using ::testing::HasSubstr;
using namespace std::chrono;

const std::string kFirmware = FIRMWARE_ELF;
std::string image(const std::string& name) { return std::string(TEST_IMAGES_DIR) + "/" + name + ".elf"; }

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

struct Ending {
    const char* name;
    std::string image;
    int signal_number;
    std::vector<std::string> options;
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

const char* sigabbrev(int signal_number) {
    return signal_number == SIGINT ? "SIGINT" : signal_number == SIGTERM ? "SIGTERM" : "SIGHUP";
}

class SignalEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(SignalEnding, EndsTheRunAtOnceWithTheOutputsFlushedAndExitCode128PlusTheSignal) {
    const Ending& c = GetParam();
    const ScratchDir scratch;
    const std::string trace = scratch.path("trace.jsonl");
    std::vector<std::string> args{"run", c.image, "--trace", trace};
    args.insert(args.end(), c.options.begin(), c.options.end());
    VboardProcess vboard(args);
    // The outputs are opened once the run is set up, its signal handlers too;
    // then the firmware has a moment to get into its loop.
    ASSERT_TRUE(eventually([&] { return exists(trace); }));
    std::this_thread::sleep_for(milliseconds(100));

    const auto sent = steady_clock::now();
    ::kill(vboard.pid(), c.signal_number);
    ASSERT_TRUE(vboard.ends_within(seconds(10))) << "still running 10 s after the signal";
    const auto took = duration_cast<microseconds>(steady_clock::now() - sent);
    std::printf("%s: ended %.1f ms after the signal\n", c.name, took.count() / 1000.0);
    RecordProperty("wall_us", static_cast<int>(took.count()));

    const Outcome run = vboard.wait();
    EXPECT_EQ(run.exit_code, 128 + c.signal_number) << run.err;
    EXPECT_THAT(run.err, HasSubstr(std::string("vboard: ended by ") + sigabbrev(c.signal_number) +
                                   " at "));
    EXPECT_TRUE(run.err.ends_with(" s of virtual time\n")) << run.err;
    const std::string events = read_file(trace);
    EXPECT_TRUE(events.empty() || events.ends_with("}\n")) << events.substr(events.size() - 100);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SignalEnding,
    ::testing::Values(Ending{"SystickSpinSigint", image("spin_in_systick"), SIGINT, {}},
                      Ending{"SystickSpinSigterm", image("spin_in_systick"), SIGTERM, {}},
                      Ending{"SystickSpinSighup", image("spin_in_systick"), SIGHUP, {}},
                      Ending{"FirmwareSigterm", kFirmware, SIGTERM, {}},
                      Ending{"FirmwareSighup", kFirmware, SIGHUP, {}},
                      Ending{"SleepSigterm", image("sleep_forever"), SIGTERM, {}},
                      // Paced to the wall clock, the run waits between slices: a signal cuts the wait short.
                      Ending{"RealtimeSystickSpinSigterm", image("spin_in_systick"), SIGTERM, {"--realtime", "--for", "600s"}},
                      Ending{"RealtimeSleepSigint", image("sleep_forever"), SIGINT, {"--realtime", "--for", "600s"}}),
    [](const auto& info) { return std::string(info.param.name); });

class ForEnding : public ::testing::TestWithParam<const char*> {};

TEST_P(ForEnding, EndsAtTheTimeAskedForWithExitCode0) {
    const Outcome run = run_vboard({"run", image(GetParam()), "--for", "50ms"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.err, ::testing::Not(HasSubstr("faulted")));
}

INSTANTIATE_TEST_SUITE_P(Images, ForEnding,
                         ::testing::Values("spin_in_systick", "spin_in_thread", "sleep_forever"),
                         [](const auto& info) { return std::string(info.param); });

TEST(GdbEnding, CtrlCHaltsAHandlerThatSpinsAndTheRunGoesOnAfterIt) {
    VboardProcess vboard({"run", image("spin_in_systick"), "--gdb", "0"});
    static const std::regex kWaiting("vboard: waiting for GDB on port (\\d+)\n");
    std::smatch m;
    std::string err;
    ASSERT_TRUE(eventually([&] {
        err = vboard.err_so_far();
        return std::regex_search(err, m, kWaiting);
    })) << err;
    RspClient gdb(static_cast<std::uint16_t>(std::stoi(m[1])));

    for (int i = 0; i < 2; ++i) {
        gdb.send_packet("c");
        std::this_thread::sleep_for(milliseconds(100));
        gdb.send_raw(std::string(1, vboard::cli::gdb::kInterrupt));
        EXPECT_EQ(gdb.reply(), "S02");
        gdb.send_packet("p10");  // xpsr: the core is in the SysTick handler
        const auto xpsr = vboard::cli::gdb::parse_register_hex(gdb.reply().value_or(""));
        ASSERT_TRUE(xpsr);
        EXPECT_EQ(*xpsr & 0x1FF, 15u);
    }
    gdb.send_packet("k");
    ASSERT_TRUE(vboard.ends_within(seconds(60)));
    EXPECT_EQ(vboard.wait().exit_code, 0);
}

}  // namespace run_end_test
}  // namespace vboard_test
