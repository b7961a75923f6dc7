// A run that ends inside a fault handler has faulted, however the handler
// spins (here it blinks LED1) and however the run ends: at --for, on a
// signal, on `q`, at a scenario's end. It exits 3 with the fault's report and
// the trace's last event is the fault, as when a handler branches to itself.
// A faulted run sends what the UART still held.
#include <signal.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "vboard_process.h"

namespace vboard_test {
namespace fault_end_test {

using ::testing::HasSubstr;
using namespace std::chrono;

std::string image(const std::string& name) { return std::string(TEST_IMAGES_DIR) + "/" + name + ".elf"; }

// The offset after main is optional, as the address may be the function's first. The carriage
// return is optional because a terminal turns a line feed into both, while a pipe does not.
const std::regex kReport(
    "vboard: the firmware faulted: usagefault \\(UNDEFINSTR FORCED\\) at 0x[0-9a-f]{8} \\(main(\\+0x[0-9a-f]+)?\\): "
    "undefined instruction; ended in HardFault_Handler\r?\n");
// A fragment from the middle of the event's line, ending before the fields that follow the bits.
const std::string kFaultEvent = R"("event":"fault","kind":"usagefault","bits":["UNDEFINSTR","FORCED"],)";

// Keeps the trailing newline but does not search from it. For "a\nb\n" end is 3, the search back
// from 2 finds the newline at 1, and the result is "b\n". With one line nothing is found, and npos
// + 1 is 0, which gives the whole text.
std::string last_line(const std::string& text) {
    const std::size_t end = text.ends_with('\n') ? text.size() - 1 : text.size();
    return text.substr(text.rfind('\n', end - 1) + 1);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

enum class End { For, Signal, Quit };
struct Ending {
    const char* name;
    End end;
    // Used only with End::Signal; the other endings leave it 0.
    int signal_number = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Ending.
void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class RunInsideAFaultHandler : public ::testing::TestWithParam<Ending> {};

TEST_P(RunInsideAFaultHandler, EndsAsTheFaultWithExit3AndItsReport) {
    const Ending& c = GetParam();
    const ScratchDir scratch;
    const std::string trace = scratch.path("trace.jsonl");
    // Neither a success nor the expected 3, so a branch that forgot to set it would fail the check
    // below.
    int exit_code = -1;
    std::string err;
    if (c.end == End::For) {
        const Outcome run = run_vboard({"run", image("fault_spin_blink"), "--for", "50ms", "--trace", trace});
        exit_code = run.exit_code;
        err = run.err;
    } else if (c.end == End::Signal) {
        // There is no --for here, so the run goes on until the signal comes.
        VboardProcess vboard({"run", image("fault_spin_blink"), "--trace", trace});
        // The trace file shows that vboard has started; a signal sent straight after the spawn
        // could come before it had got that far.
        ASSERT_TRUE(eventually([&] { return exists(trace); }));
        std::this_thread::sleep_for(milliseconds(100));  // into the handler by now
        ::kill(vboard.pid(), c.signal_number);
        ASSERT_TRUE(vboard.ends_within(seconds(10)));
        const Outcome run = vboard.wait();
        exit_code = run.exit_code;
        err = run.err;
    } else {
        // On a terminal the report and the status line share one stream, so the screen's bytes
        // stand in for the error output below.
        VboardOnTerminal vboard({"run", image("fault_spin_blink"), "--trace", trace}, 24, 160);
        ASSERT_TRUE(vboard.read_until("ADC 0.000 V")) << vboard.screen_bytes();  // the status line is up
        std::this_thread::sleep_for(milliseconds(100));
        vboard.type("q");
        exit_code = vboard.wait();
        err = vboard.screen_bytes();
    }
    EXPECT_EQ(exit_code, 3) << err;
    // A search rather than a full match, because other output may surround the report.
    EXPECT_TRUE(std::regex_search(err, kReport)) << err;
    EXPECT_THAT(err, ::testing::Not(HasSubstr("ended by"))) << err;
    const std::string events = read_file(trace);
    // The LED events come earlier in the trace; the fault must be written after them, at the end
    // of the run, although it happened before the blinking.
    EXPECT_THAT(last_line(events), HasSubstr(kFaultEvent)) << last_line(events);
    EXPECT_THAT(last_line(events), HasSubstr(R"("handler":"HardFault_Handler")")) << last_line(events);
    EXPECT_THAT(events, HasSubstr(R"("event":"led","led":1,"on":true)"));  // the handler blinked meanwhile
}

// Each name becomes part of a test's name, so it has to be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Endings, RunInsideAFaultHandler,
                         ::testing::Values(Ending{"For", End::For}, Ending{"Sigint", End::Signal, SIGINT},
                                           Ending{"Sigterm", End::Signal, SIGTERM},
                                           Ending{"Sighup", End::Signal, SIGHUP}, Ending{"Quit", End::Quit}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScenarioInsideAFaultHandler, FailsAtItsEndWithTheFaultsReportAndTraceEvent) {
    const ScratchDir scratch;
    // The only step is a delay with nothing to expect, so the scenario can fail only through the
    // fault.
    const std::string file = scratch.write(
        "blink.yaml", "name: blink\nimage: " + image("fault_spin_blink") + "\nsteps:\n  - delay: 20ms\n");
    const std::string dir = scratch.path("traces");
    const Outcome run = run_vboard({"test", file, "--trace-dir", dir});
    // A scenario that faults counts as a failed test, hence 1 here and not the 3 that `run` gives.
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_THAT(run.out, HasSubstr("FAIL blink: at the scenario's end, the firmware faulted: usagefault "
                                   "(UNDEFINSTR FORCED) at "));
    EXPECT_THAT(run.out, HasSubstr("; ended in HardFault_Handler\n"));
    EXPECT_THAT(last_line(read_file(dir + "/blink.jsonl")), HasSubstr(kFaultEvent));
}

TEST(FaultedRun, SendsWhatTheUartStillHeldToTheConsoleAndTheTrace) {
    const ScratchDir scratch;
    const std::string trace = scratch.path("trace.jsonl");
    const Outcome run = run_vboard({"run", image("fault_after_send"), "--for", "1s", "--trace", trace});
    EXPECT_EQ(run.exit_code, 3) << run.err;
    // The full text with its line end must be there: a run that stopped at the fault and dropped
    // the waiting bytes would print less.
    EXPECT_EQ(run.out, "fault!\r\n");
    std::istringstream lines(read_file(trace));
    std::string sent;
    for (std::string line; std::getline(lines, line);) {
        static const std::regex kByte(R"("event":"uart","port":0,"byte":(\d+))");
        // Bytes are traced one to an event as decimal numbers, so 102 gives 'f'. Lines for other
        // events or ports do not match and are passed over.
        if (std::smatch m; std::regex_search(line, m, kByte)) sent += static_cast<char>(std::stoi(m[1]));
    }
    EXPECT_EQ(sent, "fault!\r\n");
}

}  // namespace fault_end_test
}  // namespace vboard_test
