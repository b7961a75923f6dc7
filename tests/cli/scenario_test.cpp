// `vboard test`: scenario files run through the program as CI runs them, the
// failure each kind of step reports, the bad files refused before anything
// runs, -j, the JUnit report and the kept traces.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <filesystem>
#include <sstream>

#include "vboard/scenario/scenario.h"
#include "vboard_process.h"

namespace vboard_test {
namespace scenario_test {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The path of the default image: `scenario` falls back on it, and so does the `image` member of
// `FailCase`. Some tests also pass it as --image, copy it, or hash it, so it has to name a
// readable file and not merely something the program can resolve.
const std::string kFirmware = FIRMWARE_ELF;
const std::string kImages = TEST_IMAGES_DIR;
const std::string kScenarioDir = SCENARIO_DIR;

// A scenario file on the firmware, or on `image`.
std::string scenario(const std::string& name, const std::string& steps, const std::string& image = kFirmware,
                     const std::string& extra = "timeout: 2s\n") {
    return "name: " + name + "\nimage: " + image + "\n" + extra + "steps:\n" + steps;
}

// The banner's end, and time for the loop to start.
const std::string kBannerDone =
    "  - wait-serial: \"开心多一点^_^        ****\\r\\n**********************************************\\r\\n\"\n"
    "  - delay: 5ms\n";

// getline drops the newline and gives no empty element after a final one, so "a\nb\n" becomes two
// lines and `back()` is the summary line of a run's output. Empty text gives an empty vector,
// which is why callers check the size before they index.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The digest as coreutils' sha256sum gives it.
std::string sha256sum(const std::string& path) {
    // The deleter closes the pipe on both return paths and is not called for a null pipe. The tool
    // prints the digest first and then the file name, so reading stops after 64 hex digits; the
    // 65th byte stays zero and ends the string. A short read gives a text that cannot equal a
    // digest, so the comparison in the caller fails visibly.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(("sha256sum " + path).c_str(), "r"), ::pclose);
    char digest[65] = {};
    if (!pipe || std::fread(digest, 1, 64, pipe.get()) != 64) return "sha256sum failed";
    return digest;
}

// Takes the files directly in the directory that end in .yaml. A directory handed to the program
// is also searched for .yml and in its subdirectories, so the shard test, which compares the two
// counts, holds as long as the project's directory has neither.
std::vector<std::string> project_scenarios() {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(kScenarioDir))
        if (entry.path().extension() == ".yaml") files.push_back(entry.path().string());
    // A directory iterator gives its entries in no specified order; sorting makes the argument
    // lists the same on each machine.
    std::sort(files.begin(), files.end());
    return files;
}

// One long scenario, where a step depends on the state the steps before it left: the quiet check
// needs the voltage report to be over, and the LED pattern needs both the press and the tap to
// have been counted. In "11xxxxx0" the x positions are not compared, so this asks for LEDs 1 and 2
// on and LED 8 off. After the reset the LEDs are dark and the banner comes again, which the last
// two waits read in order. The regex is in single YAML quotes so that its backslashes reach the
// regex engine.
TEST(ScenarioRun, EveryKindOfStepThatHoldsPasses) {
    const ScratchDir scratch;
    const std::string file = scratch.write(
        "all.yaml", scenario("every step", kBannerDone +
                                               "  - set-adc: 1.0\n"
                                               "  - wait-serial: {text: \"0.999 V \\r\\n\\0\", timeout: 100ms}\n"
                                               "  - expect-quiet: 50ms\n"
                                               "  - press\n"
                                               "  - wait-serial: \"Led 1 On!\\r\\n\"\n"
                                               "  - release\n"
                                               "  - delay: 20ms\n"
                                               "  - tap: 120ms\n"
                                               "  - wait-serial: \"Led 2 On!\\r\\n\"\n"
                                               "  - expect-leds: \"11xxxxx0\"\n"
                                               "  - reset\n"
                                               "  - expect-leds: \"00000000\"\n"
                                               "  - expect-dac: off\n"
                                               "  - wait-serial: {regex: '^\\*{46}\\r\\n$'}\n"
                                               "  - wait-serial: \"欢迎光临\"\n"));
    // The image drives the output by itself, so a delay of 1 ms is enough before the check. The
    // check takes no virtual time, which is why the PASS line below can give exactly 0.001 s.
    const std::string dac = scratch.write(
        "dac.yaml", scenario("the DAC", "  - delay: 1ms\n  - expect-dac: {mv: 1650, within: 0.5}\n",
                             kImages + "/dac.elf"));
    // Both files go through one run, so this also covers the order of the lines and the count in
    // the summary. The first time is matched by its shape, as it depends on the firmware's own
    // timing; the second is fixed by the scenario's single delay.
    const Outcome run = run_vboard({"test", file, dac});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_THAT(run.out, ::testing::MatchesRegex("PASS every step \\([0-9]\\.[0-9]{3} s virtual\\)\n"
                                                 "PASS the DAC \\(0\\.001 s virtual\\)\n"
                                                 "2 passed, 0 failed\n"));
}

// The echo image sends back what each UART receives; its lines run at
// 1 MHz / (16 x 3) = 20833 baud, a 10-bit frame every 480 us. The six bytes
// sent 1 ms in are received one frame after another, so their echo is whole
// 6 x 480 us = 2.88 ms later, and 2.8 ms after the step only five are back.
TEST(ScenarioRun, SendSerialReachesEitherUartAtTheLinesRate) {
    const ScratchDir scratch;
    const std::string echo = kImages + "/echo.elf";
    // The wait allows 2900 us, 20 us more than the 2880 us that six frames take. A line rate
    // slightly too slow would fail here, and one too fast would let the case with 2800 us pass.
    const std::string whole = scratch.write(
        "whole.yaml", scenario("whole", "  - delay: 1ms\n  - send-serial: \"hello\\r\"\n"
                                        "  - wait-serial: {text: \"hello\\r\", timeout: 2900us}\n", echo));
    const std::string early = scratch.write(
        "early.yaml", scenario("early", "  - delay: 1ms\n  - send-serial: {text: \"hello\\r\", uart: 0}\n"
                                        "  - wait-serial: {text: \"hello\\r\", timeout: 2800us}\n", echo));
    // The hex form may group its digits freely: "41 00ff" is the three bytes 65, 0 and 255. Their
    // echo takes 3 x 480 us = 1.44 ms, so it is over within the 2 ms delay and the trace holds it
    // whole when the scenario ends.
    const std::string uart1 = scratch.write(
        "uart1.yaml", scenario("uart1", "  - delay: 1ms\n  - send-serial: {hex: \"41 00ff\", uart: 1}\n"
                                        "  - delay: 2ms\n  - expect-quiet: 1ms\n", echo));
    const Outcome run = run_vboard({"test", whole, early, uart1, "--trace-dir", scratch.path("kept")});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    // The times are cut to the millisecond, not rounded: the first scenario ends 1 ms + 2.88 ms =
    // 3.88 ms in and shows 0.003. The third is 1 + 2 + 1 = 4 ms. The failing line lists the five
    // bytes that did come back, which tells a slow line from a dead one.
    EXPECT_EQ(run.out, "PASS whole (0.003 s virtual)\n"
                       "FAIL early: step 3 wait-serial \"hello\\r\": timed out after 2.8 ms; received: \"hello\"\n"
                       "PASS uart1 (0.004 s virtual)\n"
                       "2 passed, 1 failed\n");
    // A step that does not hold is a result and goes to standard output; standard error stays
    // empty even though the exit code is 1.
    EXPECT_EQ(run.err, "");
    // UART1's echo, each byte a frame after the one before; UART0 stays quiet.
    std::vector<std::string> echoed;
    // Cutting each record from its port onwards drops the time stamp, so the comparison rests on
    // port, byte and order alone. Records of both UARTs pass the filter, so a byte sent by UART0
    // would appear as an extra element and fail the exact match.
    for (const std::string& line : lines_of(read_file(scratch.path("kept/uart1.jsonl"))))
        if (line.find("\"event\":\"uart\"") != std::string::npos) echoed.push_back(line.substr(line.find("\"port\"")));
    EXPECT_THAT(echoed, ::testing::ElementsAre("\"port\":1,\"byte\":65}", "\"port\":1,\"byte\":0}",
                                               "\"port\":1,\"byte\":255}"));
}

// A scenario and the start of the line it must fail with. The members are filled by position, so a
// case that gives a message has to give the image too, even when it is the default one. `name`
// serves as scenario name and as file name, so two cases of one test must not share it: the second
// would be written over the first.
struct FailCase {
    const char* name;
    std::string steps;
    std::string image = kFirmware;
    std::string message;  // the FAIL line after "FAIL name: "
};

// One run of all of them: each line names the step and shows what was seen.
TEST(ScenarioRun, EachKindOfStepThatDoesNotHoldSaysWhatItSaw) {
    // The step numbers count the two steps of `kBannerDone`, so the first step a case adds after
    // it is step 3; in "expect-leds" the tap is step 3 and the check step 4. Timeouts are in
    // virtual time from the start of the scenario: in "tap" the delay uses 1990 of the 2000 ms and
    // the hold does not fit in the remaining 10. A message stops where the text starts to depend
    // on the firmware's timing or addresses.
    const std::vector<FailCase> cases = {
        {"wait-serial", kBannerDone + "  - wait-serial: {text: \"Led 1 On!\", timeout: 300ms}\n", kFirmware,
         "step 3 wait-serial \"Led 1 On!\": timed out after 300 ms; received: nothing"},
        {"wait-serial-shows", "  - wait-serial: {text: \"Led 1 On!\", timeout: 50ms}\n", kFirmware,
         "step 1 wait-serial \"Led 1 On!\": timed out after 50 ms; received: \"***"},
        {"scenario-timeout", "  - wait-serial: \"Led 1 On!\"\n", kFirmware,
         "step 1 wait-serial \"Led 1 On!\": timed out: the scenario's timeout of 2 s ran out; received: "},
        {"expect-leds", kBannerDone + "  - tap\n  - expect-leds: \"11000000\"\n", kFirmware,
         "step 4 expect-leds \"11000000\": the LEDs are \"10000000\""},
        {"expect-dac-off", "  - expect-dac: 1650\n", kFirmware,
         "step 1 expect-dac 1650 mV: the DAC drives no output (AOUT is not selected on P0.26)"},
        {"expect-dac", "  - delay: 1ms\n  - expect-dac: {mv: 1600, within: 2}\n", kImages + "/dac.elf",
         "step 2 expect-dac 1600 mV within 2: the DAC is at 1650 mV"},
        {"expect-dac-on", "  - delay: 1ms\n  - expect-dac: off\n", kImages + "/dac.elf",
         "step 2 expect-dac off: the DAC is at 1650 mV"},
        {"wait-serial-regex", kBannerDone + "  - wait-serial: {regex: 'Led [0-9] On', timeout: 100ms}\n", kFirmware,
         "step 3 wait-serial /Led [0-9] On/: timed out after 100 ms; received: nothing"},
        // Two voltage reports, the average on its way to 1 V, of 49 bytes
        // each with its zero byte: every byte is shown.
        {"expect-quiet-report", kBannerDone + "  - set-adc: 1.0\n  - expect-quiet: 100ms\n", kFirmware,
         "step 4 expect-quiet 100ms: 98 bytes sent, the first "},
        {"expect-quiet", kBannerDone + "  - press\n  - expect-quiet: 100ms\n", kFirmware,
         "step 4 expect-quiet 100ms: 11 bytes sent, the first "},
        {"expect-quiet-zeros", "  - wait-serial: \"**** 每天进步一点点，开心多一点^_^        ****\\r\\n\"\n"
                               "  - wait-serial: \"****************\"\n  - wait-serial: \"\\r\\n\"\n"
                               "  - expect-quiet: 10ms\n",
         kFirmware, "step 4 expect-quiet 10ms: 2 bytes sent, the first "},
        {"delay", "  - delay: 3s\n", kFirmware, "step 1 delay 3s: the scenario's timeout of 2 s ran out"},
        {"tap", "  - delay: 1990ms\n  - tap\n", kFirmware, "step 2 tap: the scenario's timeout of 2 s ran out"},
        {"fault", "  - delay: 10ms\n", kImages + "/fault_undefined.elf",
         "step 1 delay 10ms: the firmware faulted: "},
        // The handler blinks an LED for ever: the wait times out inside it.
        {"fault-handler-spins", "  - wait-serial: {text: \"x\", timeout: 10ms}\n", kImages + "/fault_spin_blink.elf",
         "step 1 wait-serial \"x\": timed out after 10 ms; received: nothing; the firmware faulted: usagefault "
         "(UNDEFINSTR FORCED) at "},
    };
    const ScratchDir scratch;
    std::vector<std::string> args = {"test"};
    // The arguments go in the order of `cases`, and the output lines come in the order of the
    // arguments. That is what lets the loop below pair `lines[i]` with `cases[i]`.
    for (const FailCase& c : cases) args.push_back(scratch.write(std::string(c.name) + ".yaml", scenario(c.name, c.steps, c.image)));
    const Outcome run = run_vboard(args);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    // This has to be an ASSERT: the loop indexes `lines` by the number of cases, and a run that
    // stopped early would have it read past the end. The one extra line is the summary.
    ASSERT_EQ(lines.size(), cases.size() + 1) << run.out;
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_THAT(lines[i], StartsWith("FAIL " + std::string(cases[i].name) + ": " + cases[i].message));
    EXPECT_EQ(lines.back(), "0 passed, " + std::to_string(cases.size()) + " failed");
    // The rest of the "expect-quiet" case, whose prefix stops before the time: the 11 bytes it
    // counts are the 9 characters of the message plus carriage return and newline. The line is
    // sought in the whole output since the time before it is not fixed.
    EXPECT_THAT(run.out, HasSubstr(" us in: \"Led 1 On!\\r\\n\""));
    EXPECT_THAT(run.out, HasSubstr(" us in: \"\\0\\0\""));  // zero bytes only: shown as bytes
    // The rest of "expect-quiet-report". A report is 38 characters up to the value, 8 for "0.999 V
    // ", then \r, \n and the zero byte: 49, and two of them make the 98 bytes counted. The program
    // prints control bytes as escapes, so the pattern looks for a literal backslash followed by a
    // letter, which takes four backslashes here.
    EXPECT_THAT(run.out, ::testing::ContainsRegex(" in: \"The ADC converter sampled voltage is: 0\\.[0-9]{3} V \\\\r\\\\n\\\\0"
                                                  "The ADC converter sampled voltage is: 0\\.999 V \\\\r\\\\n\\\\0\"\n"));
    EXPECT_THAT(run.out, HasSubstr("faulted: usagefault (UNDEFINSTR FORCED) at "));
}

// The image writes a register of SSP0, which no model has: a warning, and
// under --werror the step it came in fails with it.
TEST(ScenarioRun, WerrorMakesTheFirstWarningFailTheStepItCameIn) {
    const ScratchDir scratch;
    const std::string file = scratch.write(
        "warns.yaml", scenario("warns", "  - delay: 10ms\n  - delay: 10ms\n", kImages + "/unmodelled_block.elf"));
    // The text ends before the address of the instruction, which moves whenever the image is
    // rebuilt. The same words are expected on standard output as the failure and on standard error
    // as the warning.
    const std::string warning = "SSP0 (0x40088000) is not modelled: write of 4 bytes at 0x40088008 from ";
    const Outcome plain = run_vboard({"test", file});
    // Without the option the warning leaves the result alone; this run is the control that shows
    // the failure below comes from --werror and not from the image.
    EXPECT_EQ(plain.exit_code, 0) << plain.err;
    // Two equal delays follow one another in the file so that the step number means something: the
    // failure must name step 1, where the write happened, and not the end of the scenario.
    const Outcome strict = run_vboard({"test", file, "--werror"});
    EXPECT_EQ(strict.exit_code, 1);
    // The step is reported as the failing one although its own condition held. The warning is also
    // still printed under the scenario's name, so a strict run loses nothing that a plain one
    // shows.
    EXPECT_THAT(strict.out, StartsWith("FAIL warns: step 1 delay 10ms: a warning, which --werror makes a failure: " +
                                       warning));
    EXPECT_THAT(strict.err, HasSubstr("vboard: warns: warning: " + warning));
}

// The largest time there is, for each step that adds a time to now, a
// millisecond in: none wraps round to pass at once; each waits for the
// scenario's timeout.
TEST(ScenarioRun, StepsOfTheLargestTimeRunIntoTheTimeout) {
    // This is 2^64 - 1, the largest value of an unsigned 64-bit count of nanoseconds. Added to a
    // clock at 1 ms it would wrap to 999999 ns, one nanosecond before now, and a deadline computed
    // that way would already have passed. The 1 ms delay in front of each step is there to make
    // the sum overflow; at time zero it would not.
    const std::string kLongest = "18446744073709551615ns";
    // The first three can end only by the scenario's timeout. The last one fails by itself, as
    // bytes of the banner arrive while it listens, so its message names no timeout and is checked
    // further after the loop.
    const std::vector<FailCase> cases = {
        {"delay", "  - delay: 1ms\n  - delay: " + kLongest + "\n", kFirmware,
         "step 2 delay " + kLongest + ": the scenario's timeout of 100 ms ran out"},
        {"tap", "  - delay: 1ms\n  - tap: " + kLongest + "\n", kFirmware,
         "step 2 tap " + kLongest + ": the scenario's timeout of 100 ms ran out"},
        {"wait-serial", "  - delay: 1ms\n  - wait-serial: {text: never, timeout: " + kLongest + "}\n", kFirmware,
         "step 2 wait-serial \"never\": timed out: the scenario's timeout of 100 ms ran out; received: "},
        // While the banner is being sent.
        {"expect-quiet", "  - delay: 1ms\n  - expect-quiet: " + kLongest + "\n", kFirmware,
         "step 2 expect-quiet " + kLongest + ": "},
    };
    const ScratchDir scratch;
    std::vector<std::string> args = {"test"};
    for (const FailCase& c : cases)
        args.push_back(scratch.write(std::string(c.name) + ".yaml", scenario(c.name, c.steps, c.image, "timeout: 100ms\n")));
    const Outcome run = run_vboard(args);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), cases.size() + 1) << run.out;
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_THAT(lines[i], StartsWith("FAIL " + std::string(cases[i].name) + ": " + cases[i].message));
    // Index 3 is the "expect-quiet" case, so this check moves with the order of `cases`. It
    // accepts a time in any unit from ns to s and asks that the bytes shown be the banner's stars,
    // which shows the step failed on real output.
    EXPECT_THAT(lines[3], ::testing::ContainsRegex(" bytes sent, the first [0-9.]+ [mun]?s in: \"\\*\\*\\*"));
}

// One text that must be refused and the complete message for it. `name` becomes part of the test's
// name, so it has to be unique in the list and made of letters, digits and underscores. `error` is
// compared in full, so a change to a list of known keys or steps in a message has to be made here
// as well.
struct BadFile {
    const char* name;
    const char* yaml;
    const char* error;  // after "bad.yaml:"
};

// googletest finds this overload through the namespace of its argument, so it has to stay beside
// the type. Without it a parameter would be printed as the raw bytes of its pointers, which say
// nothing and can differ from run to run.
void PrintTo(const BadFile& f, std::ostream* os) { *os << f.name; }

class BadScenarioFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadScenarioFile, IsRefusedNamingTheLineAndTheStep) {
    try {
        // Calls the parser directly, without starting the program: the file name is just a label
        // for the messages and nothing is read from disk.
        vboard::cli::parse_scenario(GetParam().yaml, "bad.yaml");
        // FAIL returns from the test, so an accepted file ends here with a failure. An exception
        // of another type is not caught below and is reported by googletest as a failure too.
        FAIL() << "accepted";
    } catch (const vboard::cli::ScenarioError& e) {
        EXPECT_EQ(std::string(e.what()), std::string("bad.yaml:") + GetParam().error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, BadScenarioFile,
    ::testing::Values(
        BadFile{"NotYaml", "name: x\nsteps: [press\n", "3: not YAML: end of sequence flow not found"},
        BadFile{"NotAMapping", "- press\n", "1: a scenario is a mapping with name: and steps:"},
        BadFile{"NoName", "steps:\n  - press\n", "1: name: is required"},
        BadFile{"NoSteps", "name: x\n", "1: steps: is required"},
        BadFile{"EmptySteps", "name: x\nsteps: []\n", "2: steps must be a list of at least one step"},
        BadFile{"UnknownKey", "name: x\ntiemout: 2s\nsteps:\n  - press\n",
                "2: unknown key \"tiemout\" (keys: name, image, adc, timeout, semihosting, steps)"},
        BadFile{"SemihostingNotTrueOrFalse", "name: x\nsemihosting: yes\nsteps:\n  - press\n",
                "2: semihosting: is true or false"},
        BadFile{"BadTimeout", "name: x\ntimeout: soon\nsteps:\n  - press\n",
                "2: timeout: \"soon\" is not a time (e.g. 500ms, 2s, 150us, 1.5ms, 100ns)"},
        BadFile{"BadAdc", "name: x\nadc: -1\nsteps:\n  - press\n", "2: adc: \"-1\" is negative: the analog input takes 0 to 3.3 V"},
        BadFile{"UnknownStep", "name: x\nsteps:\n  - press\n  - prss\n",
                "4: step 2: unknown step \"prss\" (steps: wait-serial, press, release, tap, set-adc, delay, "
                "expect-leds, expect-dac, expect-quiet, reset, expect-exit, send-serial)"},
        BadFile{"ExitStatusNotWhole", "name: x\nsteps:\n  - expect-exit: 1.5\n",
                "3: step 1 (expect-exit): the exit status must be a whole number"},
        BadFile{"TwoNamesInAStep", "name: x\nsteps:\n  - {delay: 1s, tap: 1s}\n",
                "3: step 1: a step is a name (press) or one name and its value (delay: 100ms)"},
        BadFile{"WaitWithoutText", "name: x\nsteps:\n  - wait-serial:\n", "3: step 1 (wait-serial): needs the text to wait for"},
        BadFile{"WaitUnknownKey", "name: x\nsteps:\n  - wait-serial: {txt: a}\n",
                "3: step 1 (wait-serial): unknown key \"txt\" (keys: text, regex, timeout)"},
        BadFile{"WaitBadRegex", "name: x\nsteps:\n  - wait-serial: {regex: \"Led (\"}\n",
                "3: step 1 (wait-serial): \"Led (\" is not a regular expression: Mismatched '(' and ')' in regular expression"},
        BadFile{"WaitTextAndRegex", "name: x\nsteps:\n  - wait-serial: {text: a, regex: b}\n",
                "3: step 1 (wait-serial): give text: or regex:, not both"},
        BadFile{"WaitBadTimeout", "name: x\nsteps:\n  - wait-serial: {text: a, timeout: 2}\n  - wait-serial: {text: a, timeout: 2 s}\n",
                "4: step 2 (wait-serial): timeout: \"2 s\" is not a time (e.g. 500ms, 2s, 150us, 1.5ms, 100ns)"},
        BadFile{"PressWithValue", "name: x\nsteps:\n  - press: 1s\n", "3: step 1 (press): takes no value"},
        BadFile{"TapBadHold", "name: x\nsteps:\n  - tap: long\n",
                "3: step 1 (tap): the hold: \"long\" is not a time (e.g. 500ms, 2s, 150us, 1.5ms, 100ns)"},
        BadFile{"DelayWithoutTime", "name: x\nsteps:\n  - delay\n", "3: step 1 (delay): needs a time (100ms)"},
        BadFile{"SetAdcAboveTheInputsRange", "name: x\nsteps:\n  - set-adc: 3.5\n",
                "3: step 1 (set-adc): the input: \"3.5\" is too high: the analog input takes 0 to 3.3 V"},
        BadFile{"SetAdcNotANumber", "name: x\nsteps:\n  - set-adc: high\n",
                "3: step 1 (set-adc): the input: \"high\" is not a number of volts"},
        BadFile{"LedsTooShort", "name: x\nsteps:\n  - expect-leds: \"1110\"\n",
                "3: step 1 (expect-leds): \"1110\" is not eight of 0, 1 and x, LED 1 first"},
        BadFile{"DacWithoutMv", "name: x\nsteps:\n  - expect-dac: {within: 2}\n", "3: step 1 (expect-dac): mv: is required"},
        BadFile{"QuietAList", "name: x\nsteps:\n  - expect-quiet: [1s]\n",
                "3: step 1 (expect-quiet): the time must be a single value"},
        BadFile{"KeyTwice", "name: x\ntimeout: 1s\nsteps:\n  - press\ntimeout: 20s\n",
                "5: duplicate key \"timeout\" (first on line 2)"},
        BadFile{"WaitKeyTwice", "name: x\nsteps:\n  - press\n  - wait-serial: {text: a,\n      text: b}\n",
                "5: step 2 (wait-serial): duplicate key \"text\" (first on line 4)"},
        BadFile{"DacKeyTwice", "name: x\nsteps:\n  - expect-dac: {mv: 1, within: 2, mv: 3}\n",
                "3: step 1 (expect-dac): duplicate key \"mv\" (first on line 3)"},
        BadFile{"SecondDocument", "name: x\nsteps:\n  - press\n---\nname: y\nsteps:\n  - release\n",
                "5: a second YAML document: a scenario file holds one scenario"},
        BadFile{"AdcInHex", "name: x\nadc: 0x1\nsteps:\n  - press\n", "2: adc: \"0x1\" is not a number of volts"},
        BadFile{"DacInHex", "name: x\nsteps:\n  - expect-dac: 0x10\n",
                "3: step 1 (expect-dac): the output: \"0x10\" is not a number of millivolts"},
        BadFile{"SendWithoutBytes", "name: x\nsteps:\n  - send-serial\n",
                "3: step 1 (send-serial): needs the text to send, or {hex: \"0d 0a\", uart: 1}"},
        BadFile{"SendEmpty", "name: x\nsteps:\n  - send-serial: {uart: 1, text: \"\"}\n",
                "3: step 1 (send-serial): nothing to send"},
        BadFile{"SendBadHex", "name: x\nsteps:\n  - send-serial: {hex: 0d 0}\n",
                "3: step 1 (send-serial): \"0\" is not hex bytes (0d, 0d0a)"},
        BadFile{"SendTextAndHex", "name: x\nsteps:\n  - send-serial: {text: a, hex: 0d}\n",
                "3: step 1 (send-serial): give text: or hex:, not both"},
        BadFile{"SendToUart2", "name: x\nsteps:\n  - send-serial: {text: a, uart: 2}\n",
                "3: step 1 (send-serial): uart is 0 or 1, not \"2\""},
        BadFile{"SendUnknownKey", "name: x\nsteps:\n  - send-serial: {txt: a}\n",
                "3: step 1 (send-serial): unknown key \"txt\" (keys: text, hex, uart)"}),
    [](const ::testing::TestParamInfo<BadFile>& info) { return std::string(info.param.name); });

TEST(ScenarioFiles, OneBadFileStopsTheRunBeforeAnythingRunsWithExitTwo) {
    // Four files, one good and three wrong in different ways: a bad step, no image at all, and an
    // image that does not exist. The good one comes first, so a program that ran files as it read
    // them would print its PASS line before it met the others.
    const ScratchDir scratch;
    const std::string good = scratch.write("good.yaml", scenario("good", "  - delay: 1ms\n"));
    const std::string bad = scratch.write("bad.yaml", "name: bad\nsteps:\n  - delay: 1ms\n  - tap: x\n");
    // This text is valid for the parser; what it lacks is found when the run puts file and options
    // together. The same file is used again below with --image, where it passes.
    const std::string no_image = scratch.write("no_image.yaml", "name: no image\nsteps:\n  - delay: 1ms\n");
    const std::string missing_image = scratch.write("missing.yaml", scenario("missing", "  - delay: 1ms\n", "nowhere.elf"));
    const Outcome run = run_vboard({"test", good, bad, no_image, missing_image});
    EXPECT_EQ(run.exit_code, 2);
    // Empty output shows that the good scenario did not run. The checks after it look for a
    // message about each of the three others, so the program must go on after the first error and
    // report them together.
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr("vboard: " + bad + ":4: step 2 (tap): the hold: \"x\" is not a time"));
    EXPECT_THAT(run.err, HasSubstr("vboard: " + no_image + ": no image: give image: in the file, or --image\n"));
    EXPECT_THAT(run.err, HasSubstr("vboard: " + missing_image + ": "));
    EXPECT_THAT(run.err, HasSubstr("nowhere.elf"));
    EXPECT_EQ(run_vboard({"test", scratch.path("absent.yaml")}).exit_code, 2);

    // Larger than any scenario, refused before it is read.
    const std::string huge = scratch.write("huge.yaml", scenario("huge", "  - delay: 1ms\n"));
    // One byte above the limit: 16 x 1024 x 1024 = 16777216, and the message below gives 16777217.
    // The start of the file is still a valid scenario, so its size is the one thing to refuse it
    // for.
    std::filesystem::resize_file(huge, 16 * 1024 * 1024 + 1);  // sparse: no disk taken
    const Outcome too_large = run_vboard({"test", huge});
    EXPECT_EQ(too_large.exit_code, 2);
    EXPECT_EQ(too_large.err, "vboard: " + huge + ": 16777217 bytes, more than the 16 MiB a scenario file may have\n");

    // The image is found beside the file, and --image overrides it.
    EXPECT_EQ(run_vboard({"test", no_image, "--image", kFirmware}).exit_code, 0);
    // The path leads from the scratch directory to the firmware, so it reaches the image when it
    // is resolved from the directory of the scenario file. Resolved from the directory the test
    // was started in, it would in general lead elsewhere and the run would end with 2.
    const std::string relative = scratch.write(
        "relative.yaml", scenario("relative", "  - delay: 1ms\n",
                                  std::filesystem::relative(kFirmware, scratch.path("")).string()));
    EXPECT_EQ(run_vboard({"test", relative}).exit_code, 0);
}

TEST(ScenarioFiles, BadFilesReadOnSeveralThreadsAreEachReportedInTheFilesOrder) {
    const ScratchDir scratch;
    std::vector<std::string> args = {"test", "-j", "8"};
    std::string expected;
    for (int i = 0; i < 24; ++i) {
        // Starting at 100 keeps the numbers at three digits, so the order of the names and the
        // order of the arguments are the same.
        const std::string name = "f" + std::to_string(100 + i) + ".yaml";
        // A third of the files are good: 8 of 24. They are spread between the bad ones and must
        // add nothing to standard error, which the exact comparison at the end checks.
        if (i % 3 == 0) {
            args.push_back(scratch.write(name, scenario("good", "  - delay: 1ms\n")));
            continue;
        }
        // The index inside the bad value makes each of the 16 messages different, so two of them
        // swapped by the threads would show. `args.back()` in the next line is the path just
        // added, which is the one the message has to name.
        args.push_back(scratch.write(name, "name: bad\nsteps:\n  - delay: 1ms\n  - tap: x" + std::to_string(i) + "\n"));
        expected += "vboard: " + args.back() + ":4: step 2 (tap): the hold: \"x" + std::to_string(i) + "\" is not a time (e.g. 500ms, 2s, 150us, 1.5ms, 100ns)\n";
    }
    const Outcome run = run_vboard(args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, expected);
}

// Options that would make a run write over a file it reads, or write two outputs to one file. The
// scratch directory is not known until the test runs, so the paths carry a placeholder that the
// test replaces.
struct SuiteClash {
    const char* name;
    std::vector<std::string> options;  // after "test DIR/b.yaml"; DIR/ stands for the scratch directory
    std::string message;                 // on standard error, DIR/ as above
};

void PrintTo(const SuiteClash& c, std::ostream* os) { *os << c.name; }

class SuiteOutputs : public ::testing::TestWithParam<SuiteClash> {};

// The image is DIR/fw.elf, the scenario DIR/b.yaml; DIR/t/a.jsonl is a
// scenario too, which a trace kept in DIR/t would be written over.
TEST_P(SuiteOutputs, AreRefusedWhenTheyAreAnInputOrEachOtherAndLeaveEveryFileWhole) {
    const ScratchDir scratch;
    // The placeholder is matched together with its slash, so this path has to end in one;
    // otherwise the directory and the file name would run together.
    const std::string dir = scratch.path("");
    const auto in_dir = [&](std::string text) {
        // Replaces one occurrence at a time and searches again from the start, so it handles an
        // option or message with several. It ends once no placeholder is left, which relies on the
        // scratch path not containing "DIR/" itself.
        for (std::size_t at; (at = text.find("DIR/")) != std::string::npos;) text.replace(at, 4, dir);
        return text;
    };
    // A copy, so that if the report were written over the image it would damage this file and not
    // the firmware the other tests use. It also leaves the original to compare with at the end.
    std::filesystem::copy_file(kFirmware, scratch.path("fw.elf"));
    const std::string b = scratch.write("b.yaml", scenario("b", "  - delay: 1ms\n", scratch.path("fw.elf")));
    std::filesystem::create_directory(scratch.path("t"));
    // A scenario file named on the command line is taken whatever its extension, which is what
    // makes this clash possible. The file is written for each case but passed as an argument in
    // one; in the others it is merely checked to be untouched.
    const std::string a = scratch.write("t/a.jsonl", scenario("a", "  - delay: 1ms\n", scratch.path("fw.elf")));
    std::vector<std::string> args{"test", b};
    for (const std::string& option : GetParam().options) args.push_back(in_dir(option));

    const Outcome run = run_vboard(args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "vboard: " + in_dir(GetParam().message) + "\n");
    // The refusal has to come before an output is opened, since opening a file for writing would
    // already empty it. Exit code and message alone would not reveal that, so the three files are
    // compared byte for byte.
    EXPECT_EQ(read_file(scratch.path("fw.elf")), read_file(kFirmware));
    EXPECT_EQ(read_file(b), scenario("b", "  - delay: 1ms\n", scratch.path("fw.elf")));
    EXPECT_EQ(read_file(a), scenario("a", "  - delay: 1ms\n", scratch.path("fw.elf")));
}

// "DIR/./b.yaml" is b.yaml under another spelling, so the comparison must be of files and not of
// strings, while the message keeps the spelling the user gave. The last case clashes on a file
// that does not exist yet: b.yaml keeps its trace as b.jsonl in the trace directory, the very name
// given to --junit.
INSTANTIATE_TEST_SUITE_P(
    Clashes, SuiteOutputs,
    ::testing::Values(
        SuiteClash{"JunitIsTheImage", {"--junit", "DIR/fw.elf"}, "--junit: DIR/fw.elf is the image this run reads"},
        SuiteClash{"JunitIsTheScenario", {"--junit", "DIR/./b.yaml"},
                   "--junit: DIR/./b.yaml is the scenario file this run reads"},
        SuiteClash{"KeptTraceIsAScenario", {"DIR/t/a.jsonl", "--trace-dir", "DIR/t"},
                   "--trace-dir: DIR/t/a.jsonl is the scenario file this run reads"},
        SuiteClash{"JunitIsAKeptTrace", {"--junit", "DIR/kept/b.jsonl", "--trace-dir", "DIR/kept"},
                   "--junit and --trace-dir name the same file, DIR/kept/b.jsonl"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScenarioReport, TraceDirKeepsScenariosOfOneNameApart) {
    const ScratchDir scratch;
    std::filesystem::create_directories(scratch.path("one"));
    std::filesystem::create_directories(scratch.path("two"));
    const std::string steps = "  - delay: 1ms\n";
    // Traces are named by the stem of the scenario file. The first a.yaml gives "a", the second
    // must give way and becomes "a-2", and that is the natural name of the third file, which
    // therefore becomes "a-2-2". A scheme that counted the uses of each stem by itself would write
    // the third over the second.
    const Outcome run = run_vboard({"test", scratch.write("one/a.yaml", scenario("one", steps)),
                                    scratch.write("two/a.yaml", scenario("two", steps)),
                                    scratch.write("a-2.yaml", scenario("three", steps)), "--trace-dir",
                                    scratch.path("kept")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    for (const char* name : {"a", "a-2", "a-2-2"})
        EXPECT_THAT(read_file(scratch.path("kept/") + name + ".jsonl"), StartsWith("{\"t_ns\":")) << name;
}

TEST(ScenarioJobs, AnyNumberAtOnceGivesTheSameLinesAsOneAtATime) {
    std::vector<std::string> files = project_scenarios();
    // Guards against a comparison that proves little: with a handful of files six threads would
    // have next to nothing to reorder.
    ASSERT_GE(files.size(), 8u);
    const ScratchDir scratch;
    // A scenario that fails joins the ones that pass, so the failure line too is compared between
    // the two runs. Being the single failure, it gives the summary of `files.size() - 1` passed.
    files.push_back(scratch.write("fails.yaml", scenario("fails", "  - wait-serial: {text: nope, timeout: 1s}\n")));
    std::vector<std::string> one = {"test", "--image", kFirmware, "-j", "1"}, many = {"test", "--image", kFirmware, "-j", "6"};
    one.insert(one.end(), files.begin(), files.end());
    many.insert(many.end(), files.begin(), files.end());
    const Outcome serial = run_vboard(one), parallel = run_vboard(many);
    EXPECT_EQ(serial.exit_code, 1);
    EXPECT_EQ(parallel.exit_code, 1);
    // The lines are compared whole, including the seconds, so this also requires that the virtual
    // time does not depend on how the threads were scheduled.
    EXPECT_EQ(parallel.out, serial.out);
    // The newline in front ties the number to the start of its line; without it "8 passed" would
    // also be found in "18 passed".
    EXPECT_THAT(serial.out, HasSubstr("\n" + std::to_string(files.size() - 1) + " passed, 1 failed\n"));
}

// One thread runs its scenarios one after another on one engine, which keeps
// what it translated of an image's flash for the next scenario of the image:
// each scenario's trace and UART0 bytes are those it gives on a fresh one.
TEST(ScenarioJobs, EachScenarioAfterOthersOnOneThreadGivesTheTraceItGivesAlone) {
    const std::vector<std::string> files = project_scenarios();
    ASSERT_GE(files.size(), 8u);
    const ScratchDir scratch;
    std::vector<std::string> together = {"test", "--image", kFirmware, "-j", "1", "--trace-dir", scratch.path("together")};
    // The whole list is given twice, so in the second round each scenario runs after all the
    // others and after an earlier run of itself. Both runs of a file leave a trace, the second
    // under the stem with "-2" added.
    for (int round = 0; round < 2; ++round) together.insert(together.end(), files.begin(), files.end());
    const Outcome run = run_vboard(together);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    for (const std::string& file : files) {
        const std::string stem = std::filesystem::path(file).stem().string();
        const std::string alone_dir = scratch.path("alone-" + stem);
        // A new process with a single file has nothing left over from another scenario, so its
        // trace is the reference for both runs above.
        const Outcome alone = run_vboard({"test", "--image", kFirmware, "-j", "1", "--trace-dir", alone_dir, file});
        ASSERT_EQ(alone.exit_code, 0) << alone.err;
        for (const char* kind : {".jsonl", ".serial"}) {
            const std::string fresh = read_file(alone_dir + "/" + stem + kind);
            // Two empty files would be equal, so the reference must hold something before the
            // comparisons mean anything.
            ASSERT_FALSE(fresh.empty()) << stem << kind;
            EXPECT_EQ(read_file(scratch.path("together/") + stem + kind), fresh) << stem << kind;
            EXPECT_EQ(read_file(scratch.path("together/") + stem + "-2" + kind), fresh) << stem << "-2" << kind;
        }
    }
}

TEST(ScenarioReport, JunitFileMeetsTheSchemaAndCarriesTheFailureTheLineAndTheWarnings) {
    const ScratchDir scratch;
    // The name holds the three characters XML has to escape, so the report is checked for escaping
    // both by the schema run and by the text sought below.
    const std::string pass = scratch.write("pass.yaml", scenario("passes <&>", kBannerDone));
    const std::string fail = scratch.write("fail.yaml", scenario("fails", "  - expect-leds: \"11111111\"\n"));
    const std::string warns = scratch.write("warns.yaml", scenario("warns", "  - delay: 10ms\n", kImages + "/unmodelled_block.elf"));
    const std::string junit = scratch.path("report.xml");
    const Outcome run = run_vboard({"test", pass, fail, warns, "--junit", junit});
    ASSERT_EQ(run.exit_code, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("vboard: warns: warning: SSP0 (0x40088000) is not modelled: write of 4 bytes at 0x40088008 from "));

    // Validates the report with an outside tool, which has to be installed where the tests run: if
    // the shell cannot find it, the status is not zero and the check fails. The redirection puts
    // the tool's complaints in the same stream as its other output.
    const std::string check = "xmllint --noout --schema " + std::string(JUNIT_XSD) + " " + junit + " 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0) << check;
    const std::string xml = read_file(junit);
    // Of the three scenarios one counts as a failure: a warning without --werror is carried in
    // system-err but leaves its case passed.
    EXPECT_THAT(xml, HasSubstr("<testsuite name=\"vboard test\" tests=\"3\" failures=\"1\" errors=\"0\""));
    EXPECT_THAT(xml, HasSubstr("<system-err>SSP0 (0x40088000) is not modelled: write of 4 bytes at 0x40088008 from "));
    // A file outside the working directory is known by its name; each case
    // points at its file, and a failing one at its step's line.
    EXPECT_THAT(xml, HasSubstr("<testcase name=\"passes &lt;&amp;&gt;\" classname=\"pass\" time=\""));
    EXPECT_THAT(xml, HasSubstr("\" file=\"" + pass + "\" line=\"1\">"));
    EXPECT_THAT(xml, HasSubstr("\" file=\"" + fail + "\" line=\"5\">"));
    EXPECT_THAT(xml, HasSubstr("<failure message=\"step 1 expect-leds &quot;11111111&quot;: the LEDs are "
                               "&quot;00000000&quot;\" type=\"expect-leds\">" + fail + ":5: step 1 expect-leds"));
    // The virtual time as the PASS line gives it, and the image's SHA-256 as sha256sum has it.
    std::smatch passed;
    // A match holds iterators into the string searched, so it has to be run on `run.out`, which
    // outlives it, and not on a temporary. The group takes the number with its unit, since the
    // property's value has both.
    ASSERT_TRUE(std::regex_search(run.out, passed, std::regex("PASS passes <&> \\(([0-9.]+ s) virtual\\)")));
    EXPECT_THAT(xml, HasSubstr("<properties>\n        <property name=\"virtual_time\" value=\"" + passed[1].str() +
                               "\"/>\n        <property name=\"image\" value=\"" + kFirmware + "\"/>\n"
                               "        <property name=\"image_sha256\" value=\"" + sha256sum(kFirmware) + "\"/>\n"
                               "      </properties>"));
    // The carriage return is written as a character reference because an XML parser turns a bare
    // \r\n into \n, and the text read back would no longer be the bytes the firmware sent.
    EXPECT_THAT(xml, HasSubstr("<system-out>**********************************************&#13;\n"
                               "****             --欢迎光临--"));
}

TEST(ScenarioFiles, ADirectoryGivesItsYamlFilesSortedAndTheirClassNamesWithinIt) {
    const ScratchDir scratch;
    std::filesystem::create_directories(scratch.path("suite/keys"));
    // Written out of order, b before a, so the sorted output below cannot come from the order in
    // which the files were made. The text file must be passed over without an error, and the .yml
    // file in the subdirectory must be found.
    scratch.write("suite/b.yaml", scenario("b", "  - delay: 1ms\n"));
    scratch.write("suite/keys/a.yml", scenario("keys a", "  - delay: 1ms\n"));
    scratch.write("suite/a.yaml", scenario("a", "  - delay: 1ms\n"));
    scratch.write("suite/notes.txt", "not a scenario\n");
    const std::string junit = scratch.path("report.xml");
    const Outcome run = run_vboard({"test", scratch.path("suite"), "--junit", junit});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.out, ::testing::MatchesRegex("PASS a \\(.*\\)\nPASS b \\(.*\\)\nPASS keys a \\(.*\\)\n"
                                                 "3 passed, 0 failed\n"));
    const std::string xml = read_file(junit);
    // A class name is the path inside the given directory without its extension, with a dot for
    // the slash: keys/a.yml becomes "keys.a". That keeps it apart from a.yaml at the top, which
    // has the same stem.
    for (const char* classname : {"\"a\"", "\"b\"", "\"keys.a\""})
        EXPECT_THAT(xml, HasSubstr("classname=" + std::string(classname))) << classname;

    std::filesystem::create_directories(scratch.path("empty"));
    // A directory without scenarios is an error, not a run of zero tests, so a mistyped path
    // cannot turn a CI job green. An empty shard, tested further down, is treated the other way.
    const Outcome empty = run_vboard({"test", scratch.path("empty")});
    EXPECT_EQ(empty.exit_code, 2);
    EXPECT_EQ(empty.err, "vboard: " + scratch.path("empty") + ": no scenario files (*.yaml, *.yml) in the directory\n");
}

// Three machines of a CI matrix, each given the same files: every scenario
// runs on exactly one of them, and a shard of one runs them all.
TEST(ScenarioShards, OverOneToNRunEachScenarioExactlyOnce) {
    const std::vector<std::string> files = project_scenarios();
    std::vector<std::string> everything;
    // The reference list: the PASS lines of an undivided run, with the summary left out. Each line
    // has the scenario's name and virtual time, so it can be compared with the same scenario's
    // line from a shard.
    for (const std::string& line : lines_of(run_vboard({"test", kScenarioDir, "--shard", "1/1"}).out))
        if (line.starts_with("PASS")) everything.push_back(line);
    ASSERT_EQ(everything.size(), files.size());
    std::vector<std::string> shared;
    // Starting values that the first shard replaces: no count is below 0, and none that takes each
    // file once is above the number of files.
    std::size_t largest = 0, smallest = files.size();
    for (const char* shard : {"1/3", "2/3", "3/3"}) {
        // Given in reverse: the share goes by sorted name, not by the order given.
        std::vector<std::string> args{"test", "--shard", shard};
        args.insert(args.end(), files.rbegin(), files.rend());
        const Outcome run = run_vboard(args);
        ASSERT_EQ(run.exit_code, 0) << shard << run.err;
        std::size_t count = 0;
        // The two expressions after the condition are joined by a comma, so both are under the
        // `if` and the count goes up just for the lines that are kept.
        for (const std::string& line : lines_of(run.out))
            if (line.starts_with("PASS")) shared.push_back(line), ++count;
        largest = std::max(largest, count);
        smallest = std::min(smallest, count);
    }
    std::sort(shared.begin(), shared.end());
    std::sort(everything.begin(), everything.end());
    // Comparing the sorted lists catches both kinds of error: a scenario that no shard ran would
    // be missing on the left, and one that two shards ran would be there twice.
    EXPECT_EQ(shared, everything);
    // With 8 files the shares are 3, 3 and 2. The subtraction is unsigned but cannot wrap, as both
    // values come from the same counts.
    EXPECT_LE(largest - smallest, 1u);  // as even as whole files allow

    // More machines than files: the ones past the end run nothing and pass.
    const Outcome beyond = run_vboard({"test", kScenarioDir, "--shard", std::to_string(files.size() + 1) + "/" +
                                                                  std::to_string(files.size() + 1)});
    EXPECT_EQ(beyond.exit_code, 0);
    EXPECT_EQ(beyond.out, "0 passed, 0 failed\n");
}

TEST(ScenarioShards, AShardThatIsNotKOfNIsRefused) {
    // Shards are counted from 1, so 0/3 is as wrong as 4/3. The others lack a part, divide by
    // zero, hold no numbers, or go on after a valid start, as 1/3/3 does. "-1/3" looks like an
    // option but must still be taken as the value of --shard, since the error has to quote it.
    for (const char* shard : {"0/3", "4/3", "3", "1/0", "a/b", "1/3/3", "-1/3", ""}) {
        const Outcome run = run_vboard({"test", kScenarioDir, "--shard", shard});
        EXPECT_EQ(run.exit_code, 2) << shard;
        EXPECT_EQ(run.out, "") << shard;
        EXPECT_THAT(run.err, StartsWith("vboard: --shard: \"" + std::string(shard) + "\"")) << shard;
    }
}

// A signal and how the program must answer it. `name` is used twice, as the test's name and as the
// word in the message on standard error, so it has to be the signal's usual name.
struct Stop {
    const char* name;
    int signal_number;
    int exit_code;
};

void PrintTo(const Stop& s, std::ostream* os) { *os << s.name; }

class SuiteStop : public ::testing::TestWithParam<Stop> {};

TEST_P(SuiteStop, BySignalWritesTheReportOfTheScenariosThatFinished) {
    const ScratchDir scratch;
    const std::string quick = scratch.write("quick.yaml", scenario("quick", "  - delay: 1ms\n"));
    // The delay is a little shorter than the scenario's timeout and both are far longer than the
    // test lasts, so neither ends this scenario before the signal does.
    const std::string endless = scratch.write(
        "endless.yaml", scenario("endless", "  - delay: 99999s\n", kImages + "/spin_in_systick.elf", "timeout: 100000s\n"));
    const std::string junit = scratch.path("report.xml");
    const std::string kept = scratch.path("kept");
    // Started as a process that runs on beside the test, because the signal needs its pid while it
    // is still working; `run_vboard` hands back a finished run.
    VboardProcess vboard({"test", quick, endless, "-j", "1", "--junit", junit, "--trace-dir", kept});
    // One at a time: the second has begun once its trace is there, the first is over.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(kept + "/endless.jsonl"); }));
    ::kill(vboard.pid(), GetParam().signal_number);
    // A limit in real time, checked before the `wait` below, so a program that ignores the signal
    // fails the test instead of holding it up.
    ASSERT_TRUE(vboard.ends_within(std::chrono::seconds(60)));
    const Outcome run = vboard.wait();

    EXPECT_EQ(run.exit_code, GetParam().exit_code) << run.err;
    // The interrupted scenario counts neither as passed nor as failed; the message on standard
    // error is where the difference between 1 and 2 scenarios can be seen.
    EXPECT_EQ(run.out, "PASS quick (0.001 s virtual)\n1 passed, 0 failed\n");
    EXPECT_EQ(run.err, "vboard: ended by " + std::string(GetParam().name) + " with 1 of 2 scenarios finished\n");
    const std::string check = "xmllint --noout --schema " + std::string(JUNIT_XSD) + " " + junit + " 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0) << check;
    const std::string xml = read_file(junit);
    // The report must be complete and valid although the run was cut short, and hold just the
    // scenario that finished. A CI server can then still show the results there were.
    EXPECT_THAT(xml, HasSubstr("<testsuite name=\"vboard test\" tests=\"1\" failures=\"0\""));
    EXPECT_THAT(xml, HasSubstr("<testcase name=\"quick\""));
    EXPECT_THAT(xml, Not(HasSubstr("endless")));
    const std::string trace = read_file(kept + "/endless.jsonl");  // up to the stop, each line whole
    // Empty is allowed because the test sends the signal as soon as the file exists, which can be
    // before its first record is written. Otherwise the last record has to be closed, so that a
    // reader can parse the file line by line.
    EXPECT_TRUE(trace.empty() || trace.ends_with("}\n"));
}

// The exit codes follow the shell's convention of 128 plus the signal number: 128 + 2 = 130 for
// SIGINT and 128 + 15 = 143 for SIGTERM.
INSTANTIATE_TEST_SUITE_P(Signals, SuiteStop,
                         ::testing::Values(Stop{"SIGINT", SIGINT, 130}, Stop{"SIGTERM", SIGTERM, 143}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScenarioReport, TraceDirKeepsEachScenariosTraceAndUart0Bytes) {
    const ScratchDir scratch;
    const std::string file = scratch.write("press.yaml", scenario("press", kBannerDone + "  - tap\n"));
    // Neither of the two directories exists yet, so the program has to create the whole path.
    const std::string dir = scratch.path("traces/deeper");
    const Outcome run = run_vboard({"test", file, "--trace-dir", dir});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string serial = read_file(dir + "/press.serial");
    EXPECT_THAT(serial, StartsWith("**********"));
    // The tap is the last step, so the firmware's answer must have been sent in full before the
    // tap ended. On failure the message shows what follows the first 350 bytes instead of the
    // whole banner.
    EXPECT_TRUE(serial.ends_with("Led 1 On!\r\n")) << serial.substr(350);
    const std::string trace = read_file(dir + "/press.jsonl");
    EXPECT_THAT(trace, StartsWith("{\"t_ns\":"));
    EXPECT_THAT(trace, HasSubstr("\"event\":\"key\",\"down\":true"));
    EXPECT_THAT(trace, HasSubstr("\"event\":\"led\",\"led\":1,\"on\":true"));
    std::size_t uart_lines = 0;
    for (const std::string& line : lines_of(trace)) uart_lines += line.find("\"event\":\"uart\"") != std::string::npos;
    // The trace has one uart record per byte sent, and this firmware sends on UART0 alone here, so
    // the number of records must equal the size of the .serial file. The loop adds the
    // comparison's true or false as 1 or 0.
    EXPECT_EQ(uart_lines, serial.size());
}

}  // namespace scenario_test
}  // namespace vboard_test
