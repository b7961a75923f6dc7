// The board under the real gdb-multiarch, in batch mode, with GDB's default
// settings: a breakpoint in the tick's handler, a backtrace through its
// exception frame, `finish` and `step` out of it, a watchpoint that a key
// press from the events file sets off, and a second connection after a
// detach, which finds the core running and halts it; and going back: a
// watchpoint's reverse-continue to the write, reverse-stepi and stepi, the
// reverse step, next and finish, and the history's start.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "vboard_process.h"

extern char** environ;

namespace vboard_test {
namespace gdb_multiarch_test {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kFirmware = FIRMWARE_ELF;

std::uint16_t port_of(const VboardProcess& vboard) {
    static const std::regex kWaiting("vboard: waiting for GDB on port (\\d+)\n");
    std::smatch m;
    std::string err;
    if (!eventually([&] {
            err = vboard.err_so_far();
            return std::regex_search(err, m, kWaiting);
        }))
        throw std::runtime_error("vboard did not say its port: " + err);
    return static_cast<std::uint16_t>(std::stoi(m[1]));
}

// GDB gives up on a reply after 2 s by default, which a loaded machine exceeds.
const std::string kPatience = "set remotetimeout 60\n";

// Runs gdb-multiarch on the script, its standard output and error together.
Outcome run_gdb(const ScratchDir& scratch, const std::string& script, const std::string& image = kFirmware) {
    const std::string out = scratch.path("gdb.out");
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    // The time-out only keeps a broken stub from hanging the tests.
    std::vector<std::string> args{"timeout", "300", "gdb-multiarch", "-nx", "-q", "-batch",
                                  "-x", scratch.write("script.gdb", kPatience + script), image};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "timeout", &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) throw std::runtime_error("cannot start gdb-multiarch");
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), ""};
}

TEST(GdbMultiarch, BreaksInTheTickWatchesAKeyPressAndConnectsAgain) {
    const ScratchDir scratch;
    const std::string keys = scratch.write("keys.txt", "300ms key down\n350ms key up\n");
    VboardProcess vboard({"run", kFirmware, "--gdb", "0", "--for", "1s", "--events", keys});
    const std::string target = "target remote :" + std::to_string(port_of(vboard)) + "\n";
    const Outcome gdb = run_gdb(scratch, "set pagination off\n"
                                         "set confirm off\n" +
                                             target +
                                             "break SysTick_Handler\n"
                                             "continue\n"
                                             "print SysTickCnt\n"
                                             "bt\n"
                                             "finish\n"
                                             "continue\n"
                                             "step\n"
                                             "print SysTickCnt\n"
                                             "delete\n"
                                             "watch StepCnt\n"
                                             "continue\n"
                                             "bt\n"
                                             "detach\n" +
                                             target +
                                             "print StepCnt\n"
                                             "monitor help\n"
                                             "monitor reset\n"
                                             "maintenance flush register-cache\n"
                                             "info registers pc\n"
                                             "detach\n");
    const std::string& t = gdb.out;
    EXPECT_EQ(gdb.exit_code, 0) << t;
    EXPECT_THAT(t, HasSubstr("Breakpoint 1, SysTick_Handler () at "));
    EXPECT_THAT(t, HasSubstr("$1 = 0\n"));
    // Through the exception frame to the code the tick interrupted, and main.
    EXPECT_THAT(t, ContainsRegex("#1  <signal handler called>\n#2  [^\n]*UARTSend [^\n]*\n#3  [^\n]* in main \\(\\)"));
    // finish and step return to the interrupted code, not on to the next tick.
    EXPECT_THAT(t, ContainsRegex("main.cpp:162\nUARTSend \\([^\n]*\n48\t"));
    EXPECT_THAT(t, ContainsRegex("Breakpoint 1, SysTick_Handler [^\n]*\n53\t[^\n]*\nUARTSend "));
    EXPECT_THAT(t, HasSubstr("$2 = 2\n"));
    EXPECT_THAT(t, HasSubstr("Hardware watchpoint 2: StepCnt\n\nOld value = 0\nNew value = 1\nKeyHandle () at "));
    EXPECT_THAT(t, ContainsRegex("#0  KeyHandle \\(\\) at [^\n]*\n#1  [^\n]* in main \\(\\)"));
    // Connected again: the core halted where it ran, past the key press.
    EXPECT_THAT(t, HasSubstr("$3 = 1\n"));
    EXPECT_THAT(t, HasSubstr("monitor reset halt     (or reset) a system reset"));
    EXPECT_THAT(t, ContainsRegex("\npc  +0x[0-9a-f]+ +0x[0-9a-f]+ <Reset_Handler\\(\\)>\n"));
    EXPECT_THAT(t, Not(HasSubstr("warning")));

    const Outcome run = vboard.wait();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.err, ContainsRegex("GDB connected\n(.*\n)?vboard: GDB detached; the run goes on\n"
                                       "vboard: GDB connected\nvboard: GDB detached; the run goes on\n"));
}

TEST(GdbMultiarch, MonitorSaveAtABreakpointIsWhereALoadedRunWaitsForGdb) {
    const ScratchDir scratch;
    const std::string snapshot = scratch.path("tick.vbs");
    VboardProcess saver({"run", kFirmware, "--gdb", "0", "--for", "1s"});
    const Outcome first = run_gdb(scratch, "set confirm off\n"
                                           "target remote :" + std::to_string(port_of(saver)) + "\n"
                                           "break SysTick_Handler\n"
                                           "continue\n"
                                           "continue\n"
                                           "monitor save " + snapshot + "\n"
                                           "kill\n");
    EXPECT_THAT(first.out, HasSubstr("save: the run at 0.00"));
    saver.wait();

    VboardProcess loaded({"run", kFirmware, "--gdb", "0", "--for", "1s", "--load", snapshot});
    const Outcome second = run_gdb(scratch, "set confirm off\n"
                                            "target remote :" + std::to_string(port_of(loaded)) + "\n"
                                            "print SysTickCnt\n"
                                            "info registers pc\n"
                                            "kill\n");
    // Halted on the second tick's handler, before it counted it.
    EXPECT_THAT(second.out, HasSubstr("$1 = 1\n"));
    EXPECT_THAT(second.out, ContainsRegex("\npc  +0x[0-9a-f]+ +0x[0-9a-f]+ <SysTick_Handler(\\(\\))?>\n"));
    loaded.wait();
}

// monitor reset run lets the firmware start afresh while GDB stays; monitor
// halt stops it where it got to; monitor reset halt holds it at the reset
// vector, where nothing has run: the tick count stays where it was.
TEST(GdbMultiarch, ResetsRunningOrHaltedAndHaltsWithMonitorCommands) {
    const ScratchDir scratch;
    VboardProcess vboard({"run", kFirmware, "--gdb", "0"});
    const Outcome gdb = run_gdb(scratch, "set confirm off\n"
                                         "target remote :" + std::to_string(port_of(vboard)) + "\n"
                                         "monitor reset run\n"
                                         "shell sleep 0.3\n"
                                         "monitor halt\n"
                                         "maintenance flush register-cache\n"
                                         "print SysTickCnt > 10\n"
                                         "set $ticks = SysTickCnt\n"
                                         "monitor reset halt\n"
                                         "maintenance flush register-cache\n"
                                         "info registers pc\n"
                                         "stepi\n"
                                         "print SysTickCnt == $ticks\n"
                                         "kill\n");
    const std::string& t = gdb.out;
    EXPECT_EQ(gdb.exit_code, 0) << t;
    EXPECT_THAT(t, HasSubstr("reset: the core runs from the reset vector; `monitor halt` stops it\n"));
    EXPECT_THAT(t, ContainsRegex("halt: the core is halted at 0x[0-9a-f]{8} \\([A-Za-z_]\\w*(\\+0x[0-9a-f]+)?\\), "
                                 "at [0-9.]+ s; `maintenance flush register-cache` shows it\n"));
    EXPECT_THAT(t, HasSubstr("$1 = true\n"));  // it ran, ticking, after the reset
    EXPECT_THAT(t, HasSubstr("reset: the core is at the reset vector"));
    EXPECT_THAT(t, ContainsRegex("\npc  +0x[0-9a-f]+ +0x[0-9a-f]+ <Reset_Handler\\(\\)>\n"));
    EXPECT_THAT(t, HasSubstr("$2 = true\n"));  // RAM kept, and no tick while held there
    EXPECT_THAT(t, Not(HasSubstr("warning")));
    EXPECT_TRUE(vboard.ends_within(std::chrono::seconds(60)));
}

TEST(GdbMultiarch, ExaminesPeripheralRegistersWithoutTheirReadsSideEffects) {
    const ScratchDir scratch;
    VboardProcess vboard({"run", kFirmware, "--gdb", "0", "--for", "1s"});
    const Outcome gdb = run_gdb(scratch, "target remote :" + std::to_string(port_of(vboard)) +
                                             "\nbreak KeyScan\ncontinue\n"
                                             "x/4wx 0x4000C000\n"
                                             "x/wx 0xE000E010\nx/wx 0xE000E010\n"
                                             "x/wx 0x40088000\nkill\n");
    // UART0 after UARTInit: RBR empty, IER 0, IIR with the FIFOs on and nothing
    // pending (0xC1), LCR 8N1 (3).
    EXPECT_THAT(gdb.out, HasSubstr("0x4000c000:\t0x00000000\t0x00000000\t0x000000c1\t0x00000003\n"));
    // SysTick's CTRL twice: COUNTFLAG (bit 16) stays for the firmware's own read.
    EXPECT_THAT(gdb.out, HasSubstr("0xe000e010:\t0x00010007\n0xe000e010:\t0x00010007\n"));
    EXPECT_THAT(gdb.out, HasSubstr("Cannot access memory at address 0x40088000"));
    const Outcome run = vboard.wait();
    EXPECT_THAT(run.err, HasSubstr("vboard: warning: gdb: cannot read 0x40088000: SSP0 (0x40088000) is not modelled\n"));
}

TEST(GdbMultiarch, ShowsTheFaultingCodeBelowTheHardFaultHandler) {
    const ScratchDir scratch;
    const std::string image = std::string(TEST_IMAGES_DIR) + "/fault_undefined.elf";
    VboardProcess vboard({"run", image, "--gdb", "0"});
    const Outcome gdb = run_gdb(scratch,
                                "target remote :" + std::to_string(port_of(vboard)) + "\ncontinue\nbt\nkill\n",
                                image);
    EXPECT_THAT(gdb.out, HasSubstr("Program received signal SIGSEGV"));
    EXPECT_THAT(gdb.out, ContainsRegex("#0  [^\n]* in HardFault_Handler \\(\\)\n#1  <signal handler called>\n"
                                       "#2  [^\n]* in fault_site \\(\\)\n#3  [^\n]* in main \\(\\)"));
    EXPECT_EQ(vboard.wait().exit_code, 3);  // killed, having faulted
}

TEST(GdbMultiarch, UnwindsFromAHandlerIntoTheThreadOnTheProcessStack) {
    const ScratchDir scratch;
    const std::string image = std::string(TEST_IMAGES_DIR) + "/core_thread.elf";
    VboardProcess vboard({"run", image, "--gdb", "0"});
    // The SVC handler's second entry is the thread's SVC, from PSP.
    const Outcome gdb = run_gdb(scratch,
                                "target remote :" + std::to_string(port_of(vboard)) +
                                    "\nbreak core_svc\ncontinue\ncontinue\nbt\n"
                                    "print/x $lr\nprint/x $control\nprint $psp == $sp\nkill\n",
                                image);
    EXPECT_THAT(gdb.out, ContainsRegex("#0  [^\n]*core_svc \\(\\)\n#1  <signal handler called>\n#2  [^\n]* in thread \\(\\)"))
        << gdb.out;
    EXPECT_THAT(gdb.out, HasSubstr("= 0xfffffffd\n"));  // LR: back to the thread on PSP
    EXPECT_THAT(gdb.out, HasSubstr("= 0x0\n"));         // CONTROL in the handler: SPSEL clear
    EXPECT_THAT(gdb.out, HasSubstr("= 0\n"));           // SP is MSP there, not PSP
    vboard.wait();
}

// --halt-at: the run goes on without GDB, which connects at once, until the
// time given; there GDB finds the core, and the firmware as it was then: the
// two taps before it answered, the one after it not yet come.
TEST(GdbMultiarch, HaltAtHoldsTheCoreForGdbAtThatVirtualTime) {
    const ScratchDir scratch;
    const std::string taps = scratch.write("taps.txt", "400ms tap\n700ms tap\n1200ms tap\n");
    const std::string trace = scratch.path("trace.jsonl");
    VboardProcess vboard({"run", kFirmware, "--gdb", "0", "--halt-at", "1s", "--for", "1500ms", "--events", taps,
                          "--trace", trace});
    const std::string target = "target remote :" + std::to_string(port_of(vboard)) + "\n";
    const Outcome gdb = run_gdb(scratch, target +
                                             "print StepCnt\n"
                                             "monitor save " + scratch.path("at.snapshot") + "\n"
                                             "continue\n");
    const std::string& t = gdb.out;
    EXPECT_EQ(gdb.exit_code, 0) << t;
    EXPECT_THAT(t, HasSubstr("$1 = 2\n"));
    EXPECT_THAT(t, HasSubstr("save: the run at 1.000 s written to "));
    EXPECT_THAT(t, HasSubstr("[Inferior 1 (Remote target) exited normally]"));
    const Outcome run = vboard.wait();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("vboard: the run goes on without GDB until 1.000 s of virtual time, and holds the "
                                   "core there\nvboard: waiting for GDB on port "));
    // The third tap came, after GDB's continue.
    const std::string events = read_file(trace);
    std::size_t presses = 0;
    for (std::size_t at = 0; (at = events.find("\"event\":\"key\",\"down\":true", at)) != std::string::npos; ++at)
        ++presses;
    EXPECT_EQ(presses, 3u);
}

// The three presses of the events file, each lighting one more LED.
const std::string kThreePresses = "300ms key down\n350ms key up\n500ms key down\n550ms key up\n"
                                  "700ms key down\n750ms key up\n";

// gdb-multiarch on the firmware run for `run_for` with `events`, the script
// after its connection; the run's trace in `trace`.
Outcome debug_run(const ScratchDir& scratch, const std::string& events, const std::string& script,
                  const std::string& trace, const std::string& run_for = "1s") {
    VboardProcess vboard({"run", kFirmware, "--gdb", "0", "--for", run_for, "--events", events, "--trace", trace});
    Outcome gdb = run_gdb(scratch, "set pagination off\nset confirm off\ntarget remote :" +
                                       std::to_string(port_of(vboard)) + "\n" + script);
    const Outcome run = vboard.wait();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    gdb.err = run.out;  // the console
    return gdb;
}

TEST(GdbMultiarch, ReverseContinueWithAWatchpointStopsAtTheWriteThatMadeStepCntThree) {
    const ScratchDir scratch;
    const std::string keys = scratch.write("keys.txt", kThreePresses);
    const std::string stop = "break LedHandle if StepCnt == 3\ncontinue\n";
    const Outcome gdb = debug_run(scratch, keys,
                                  stop + "print StepCnt\n"
                                         "watch StepCnt\n"
                                         "reverse-continue\n"
                                         "print StepCnt\n"
                                         "delete\n"
                                         "reverse-stepi 100\n"
                                         "stepi 30\n"
                                         "continue\n",
                                  scratch.path("back.jsonl"));
    const std::string& t = gdb.out;
    EXPECT_THAT(t, HasSubstr("$1 = 3\n"));
    // Going back, the value before the write is the new one GDB finds.
    EXPECT_THAT(t, ContainsRegex("Hardware watchpoint 2: StepCnt\n\nOld value = 3\nNew value = 2\n"
                                 "0x[0-9a-f]+ in KeyHandle \\(\\) at [^\n]*main.cpp:88\n88\t    StepCnt = StepCnt \\+ 1;"));
    EXPECT_THAT(t, HasSubstr("$2 = 2\n"));
    EXPECT_THAT(t, HasSubstr("[Inferior 1 (Remote target) exited normally]"));
    EXPECT_THAT(t, Not(HasSubstr("warning")));

    // The same stops without going back: the same trace and console, byte
    // for byte; nothing was written twice and the run went on the same way.
    const Outcome plain = debug_run(scratch, keys, stop + "delete\ncontinue\n", scratch.path("plain.jsonl"));
    EXPECT_EQ(read_file(scratch.path("back.jsonl")), read_file(scratch.path("plain.jsonl")));
    EXPECT_EQ(gdb.err, plain.err);
    EXPECT_THAT(plain.err, HasSubstr("Led 3 On!"));
}

// Back across a tick's exception entry into the code it interrupted, and
// forwards into the handler again.
TEST(GdbMultiarch, ReverseStepiThenStepiReturnsToTheSameRegisters) {
    const ScratchDir scratch;
    const std::string none = scratch.write("none.txt", "");
    const Outcome gdb = debug_run(scratch, none,
                                  "break SysTick_Handler\ncontinue\ncontinue\ncontinue\ndelete\n"
                                  "echo ==here==\\n\ninfo registers\n"
                                  "reverse-stepi 40\n"
                                  "echo ==back==\\n\ninfo registers\n"
                                  "stepi 40\n"
                                  "echo ==again==\\n\ninfo registers\necho ==end==\\n\nkill\n",
                                  scratch.path("trace.jsonl"));
    // `info registers` after `marker`: r0 to control.
    const auto registers = [&](const std::string& marker) {
        const std::size_t from = gdb.out.find("r0 ", gdb.out.find(marker));
        const std::size_t control = gdb.out.find("\ncontrol ", from);
        if (from == std::string::npos || control == std::string::npos) return std::string();
        return gdb.out.substr(from, gdb.out.find('\n', control + 1) - from);
    };
    const std::string here = registers("==here=="), back = registers("==back=="), again = registers("==again==");
    ASSERT_THAT(here, ContainsRegex("\npc +0x[0-9a-f]+ +0x[0-9a-f]+ <SysTick_Handler\\(\\)>\n")) << gdb.out;
    EXPECT_THAT(here, ContainsRegex("\nmsp +0x")) << here;
    EXPECT_THAT(back, ContainsRegex("\npc +0x[0-9a-f]+ +0x[0-9a-f]+ <UARTSend")) << back;
    EXPECT_EQ(again, here) << gdb.out;
}

TEST(GdbMultiarch, ReverseStepNextAndFinishGoBackOutOfUartSend) {
    const ScratchDir scratch;
    const std::string none = scratch.write("none.txt", "");
    const Outcome gdb = debug_run(scratch, none,
                                  "break uart.cpp:50\ncontinue\ndelete\n"
                                  "reverse-step\nreverse-next\nreverse-finish\nbt\nkill\n",
                                  scratch.path("trace.jsonl"));
    const std::string& t = gdb.out;
    EXPECT_THAT(t, ContainsRegex("\n50\t        uart->THR = \\*BufferPtr;\n48\t[^\n]*\n47\t[^\n]*\n"));
    EXPECT_THAT(t, ContainsRegex("\n47\t[^\n]*\n0x[0-9a-f]+ in main \\(\\) at [^\n]*main.cpp:162\n"
                                 "162\t        UARTSend\\(0, OpenString"));
    EXPECT_THAT(t, ContainsRegex("\n#0  0x[0-9a-f]+ in main \\(\\) at [^\n]*main.cpp:162\n\\[Inferior")) << t;
}

// The history begins where GDB connected: here, at the reset vector.
TEST(GdbMultiarch, ReverseContinueToTheStartOfTheHistorySaysSo) {
    const ScratchDir scratch;
    const std::string none = scratch.write("none.txt", "");
    const Outcome gdb = debug_run(scratch, none,
                                  "break SysTick_Handler\ncontinue\ncontinue\ndelete\n"
                                  "reverse-continue\ninfo registers pc\nreverse-stepi\nkill\n",
                                  scratch.path("trace.jsonl"));
    EXPECT_THAT(gdb.out, ContainsRegex("\nNo more reverse-execution history.\nReset_Handler \\(\\) at [^\n]*\n"
                                       "[^\n]*\npc +0x[0-9a-f]+ +0x[0-9a-f]+ <Reset_Handler\\(\\)>\n"
                                       "\nNo more reverse-execution history.\n"))
        << gdb.out;
}

}  // namespace gdb_multiarch_test
}  // namespace vboard_test
