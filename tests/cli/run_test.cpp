// Runs of the firmware and of the small test images through the program:
// what reaches standard output, --serial-out and --trace, how the inputs are
// applied, and how a run ends.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "vboard/outputs/console_text.h"
#include "vboard_process.h"

namespace vboard_test {
namespace run_test {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kFirmware = FIRMWARE_ELF;
const std::string kImages = TEST_IMAGES_DIR;

// The whole line is kept beside the parsed time and event, because the other fields differ from
// event to event and each test searches for its own.
struct TraceEntry {
    std::uint64_t t_ns;
    std::string event;
    std::string line;
};

// Checks the form of every line as it reads them.
std::vector<TraceEntry> read_trace(const std::string& path) {
    // A time, a known event, then any number of fields whose value is a string, a number, true,
    // false, null or a list of upper-case names. The raw strings need the delimiter "re" because
    // the pattern itself contains a parenthesis followed by a quote, which would end a plain one.
    static const std::regex kLine(
        R"re(\{"t_ns":(\d+),"event":"(uart|led|key|dac|adc|reset|fault)")re"
        R"re((,"[a-z_]+":("[^"]*"|-?[0-9.e+-]+|true|false|null|\[("[A-Z]+"(,"[A-Z]+")*)?\]))*\})re");
    std::vector<TraceEntry> entries;
    std::istringstream in(read_file(path));
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, kLine)) << line;
        // A line of the wrong form has failed the test above but has no groups to convert, so it
        // is left out and reading goes on.
        if (m.empty()) continue;
        entries.push_back({std::stoull(m[1]), m[2], line});
    }
    return entries;
}

// The bytes of the trace's "uart" events of UART0, in order.
std::string uart0_bytes(const std::vector<TraceEntry>& trace) {
    // Bytes are decimal in the trace: "byte":13 becomes a carriage return.
    static const std::regex kUart0(R"("port":0,"byte":(\d+))");
    std::string bytes;
    for (const TraceEntry& e : trace) {
        std::smatch m;
        if (e.event == "uart" && std::regex_search(e.line, m, kUart0))
            bytes.push_back(static_cast<char>(std::stoi(m[1])));
    }
    return bytes;
}

// What standard output should show for these bytes without --raw. The text from finish() belongs
// after that of feed(), so the two calls keep this order.
std::string as_console_text(const std::string& bytes) {
    vboard::cli::ConsoleText text;
    std::string out = text.feed(bytes);
    return out + text.finish();
}

TEST(FirmwareRun, SendsTheSameBytesToEveryOutputInOrder) {
    const ScratchDir scratch;
    const std::string serial = scratch.path("serial.bin"), trace = scratch.path("trace.jsonl");
    const Outcome run =
        run_vboard({"run", kFirmware, "--for", "400ms", "--serial-out", serial, "--trace", trace});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.err, Not(HasSubstr("faulted")));

    const std::string bytes = read_file(serial);
    // Keeps the comparisons below from passing on two empty outputs.
    ASSERT_THAT(bytes, HasSubstr("\r\n"));  // the banner, at least
    // Standard output gets converted text while --serial-out gets the bytes as sent, so the file's
    // bytes are converted before comparing.
    EXPECT_EQ(run.out, as_console_text(bytes));
    EXPECT_EQ(run.out.find('\0'), std::string::npos);

    const std::vector<TraceEntry> entries = read_trace(trace);
    EXPECT_EQ(uart0_bytes(entries), bytes);
    // Neighbours are compared from the second entry on; equal times are allowed, since two events
    // may fall on the same nanosecond.
    for (std::size_t i = 1; i < entries.size(); ++i)
        EXPECT_LE(entries[i - 1].t_ns, entries[i].t_ns) << entries[i].line;
    ASSERT_FALSE(entries.empty());
    // 400 ms in nanoseconds: nothing may be traced after the end asked for.
    EXPECT_LE(entries.back().t_ns, 400'000'000u);
}

TEST(FirmwareRun, RawPutsUart0sBytesOnStandardOutputAsSent) {
    const ScratchDir scratch;
    const std::string serial = scratch.path("serial.bin");
    const Outcome run = run_vboard({"run", kFirmware, "--raw", "--for", "100ms", "--serial-out", serial});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_FALSE(run.out.empty());
    // Compared without as_console_text(): with --raw the two outputs are the same byte for byte.
    EXPECT_EQ(run.out, read_file(serial));
}

TEST(FirmwareRun, AppliesTimedInputAtItsVirtualTime) {
    const ScratchDir scratch;
    const std::string trace = scratch.path("trace.jsonl");
    // The file mixes a comment line, whole and fractional milliseconds, and a last event at 2 s
    // that lies beyond the run's 500 ms.
    const std::string events = scratch.write("events.txt",
                                             "# a tap of the key, and one after the end\n"
                                             "250ms key down\n"
                                             "300ms adc 1.2\n"
                                             "310.5ms key up\n"
                                             "2s key down\n");
    const Outcome run = run_vboard({"run", kFirmware, "--for", "500ms", "--events", events, "--trace", trace});
    ASSERT_EQ(run.exit_code, 0) << run.err;

    std::vector<TraceEntry> keys, adc;
    for (const TraceEntry& e : read_trace(trace)) {
        if (e.event == "key") keys.push_back(e);
        if (e.event == "adc") adc.push_back(e);
    }
    ASSERT_EQ(adc.size(), 1u);
    // The closing brace is part of the match, so a longer number such as 1.25 would fail.
    EXPECT_THAT(adc[0].line, HasSubstr("\"event\":\"adc\",\"volts\":1.2}"));
    EXPECT_GE(adc[0].t_ns, 300'000'000u);
    EXPECT_LT(adc[0].t_ns, 300'100'000u);
    // Two and not three: the run ends before the key event at 2 s.
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_THAT(keys[0].line, HasSubstr("\"down\":true"));
    EXPECT_THAT(keys[1].line, HasSubstr("\"down\":false"));
    // At the time asked for, or just after it: the core stops between blocks.
    EXPECT_GE(keys[0].t_ns, 250'000'000u);
    EXPECT_LT(keys[0].t_ns, 250'100'000u);
    // 310.5 ms is 310,500,000 ns; a time cut to whole milliseconds would give 310,000,000 and fail
    // here.
    EXPECT_GE(keys[1].t_ns, 310'500'000u);
    EXPECT_LT(keys[1].t_ns, 310'600'000u);
}

// The echo image sends back what it receives, on lines of 1 MHz / (16 x 3)
// = 20833 baud: a byte is received 10 bits, 480 us, after the line's time,
// and its echo starts then.
TEST(EchoRun, EventsFileLinesReachEitherUartAtTheirTimeAndTheLinesRate) {
    const ScratchDir scratch;
    const std::string trace = scratch.path("trace.jsonl");
    // The '#' inside the quotes is text and the later one starts a comment. The file holds a
    // backslash and an r, which the program must turn into one carriage return. The hex groups 41
    // and 0d0a make three bytes: "A", CR, LF.
    const std::string events = scratch.write("events.txt",
                                             "1ms uart0 \"hi #1\\r\"   # text, escapes\n"
                                             "2ms uart1 hex 41 0d0a\n");
    const Outcome run = run_vboard({"run", kImages + "/echo.elf", "--for", "10ms", "--events", events, "--trace", trace});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // UART1's echo must not show here: standard output carries UART0 alone.
    EXPECT_EQ(run.out, "hi #1\r");

    static const std::regex kUart(R"("port":(\d),"byte":(\d+))");
    // Both arrays are indexed by the port number from the trace, 0 or 1.
    std::string echoed[2];
    std::vector<std::uint64_t> starts[2];
    for (const TraceEntry& e : read_trace(trace)) {
        std::smatch m;
        if (e.event != "uart" || !std::regex_search(e.line, m, kUart)) continue;
        echoed[std::stoi(m[1])].push_back(static_cast<char>(std::stoi(m[2])));
        starts[std::stoi(m[1])].push_back(e.t_ns);
    }
    EXPECT_EQ(echoed[0], "hi #1\r");
    EXPECT_EQ(echoed[1], "A\r\n");
    const std::uint64_t kFrameNs = 480'000;
    for (unsigned port = 0; port < 2; ++port)
        for (std::size_t i = 0; i < starts[port].size(); ++i) {
            // The bytes of a line follow each other without a gap, so byte i has arrived after i +
            // 1 frames. UART0's first is due at 1,000,000 + 480,000 = 1,480,000 ns, UART1's third
            // at 2,000,000 + 3 x 480,000 = 3,440,000 ns. Its echo may start up to 20 us later.
            const std::uint64_t received = (port + 1) * 1'000'000 + (i + 1) * kFrameNs;
            EXPECT_GE(starts[port][i], received) << "UART" << port << " byte " << i;
            EXPECT_LT(starts[port][i], received + 20'000) << "UART" << port << " byte " << i;
        }
}

TEST(FaultingRun, SaysWhichFaultWhereAndExitsWith3) {
    const ScratchDir scratch;
    const std::string trace = scratch.path("trace.jsonl");
    const Outcome run = run_vboard({"run", kImages + "/fault_undefined.elf", "--for", "1s", "--trace", trace});
    EXPECT_EQ(run.exit_code, 3);
    // The last line; warnings may come before it.
    const std::string last_line = run.err.substr(run.err.rfind('\n', run.err.size() - 2) + 1);
    // MatchesRegex has to fit the entire string, so text before "vboard:" or after the newline
    // fails the test.
    EXPECT_THAT(last_line, ::testing::MatchesRegex("vboard: the firmware faulted: usagefault \\(UNDEFINSTR FORCED\\) "
                                                   "at 0x[0-9a-f]{8} \\(fault_site\\): undefined instruction; "
                                                   "ended in HardFault_Handler\n"));
    const std::vector<TraceEntry> entries = read_trace(trace);
    ASSERT_FALSE(entries.empty());
    // The fault closes the trace: no event may follow it.
    EXPECT_EQ(entries.back().event, "fault");
}

// Ten periods of 1 ms would give LED4 alone about twenty entries if its edges were traced; one
// entry per change of duty gives five for all the LEDs.
TEST(PwmLeds, TraceHasEachLedsDutyWhenItChangesNotEachEdge) {
    const ScratchDir scratch;
    const std::string trace = scratch.path("trace.jsonl");
    const Outcome run = run_vboard({"run", kImages + "/pwm.elf", "--for", "10ms", "--trace", trace});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    static const std::regex kLed(R"("led":(\d),"on":(true|false),"duty":([0-9.e-]+))");
    struct Led {
        std::uint64_t t_ns;
        int led;
        std::string on;
        double duty;
    };
    std::vector<Led> leds;
    for (const TraceEntry& e : read_trace(trace)) {
        std::smatch m;
        if (e.event != "led") continue;
        // Every led event must carry a duty; the assertion also keeps the conversions below from
        // working on empty groups.
        ASSERT_TRUE(std::regex_search(e.line, m, kLed)) << e.line;
        leds.push_back({e.t_ns, std::stoi(m[1]), m[2], std::stod(m[3])});
    }
    // Period 1000 counts; LED4 to LED7 lit for MR3 to MR6 of them, then MR3 100.
    ASSERT_EQ(leds.size(), 5u);
    // Duty is the match value over the period: 250 of 1000 counts is 0.25, and the last entry is
    // LED4 again at 100 of 1000. The size asserted above keeps the loop inside this array.
    const std::pair<int, double> expected[] = {{4, 0.25}, {5, 0.5}, {6, 0.75}, {7, 1.0}, {4, 0.1}};
    for (std::size_t i = 0; i < leds.size(); ++i) {
        EXPECT_EQ(leds[i].led, expected[i].first) << i;
        // Exact comparison of doubles: the trace must write each duty so that reading it back
        // gives the same value as the literal, 0.1 included.
        EXPECT_EQ(leds[i].duty, expected[i].second) << i;
        EXPECT_EQ(leds[i].on, "true") << i;
    }
    // The new duty from a period's start (1 ms at the reset clock's PCLK of 1 MHz), the sixth or seventh.
    const std::uint64_t after = leds[4].t_ns - leds[0].t_ns;
    // Both times are changes of LED4. A remainder of 0 puts them a whole number of periods apart;
    // a duty taken over in mid-period would leave one. With the bounds below, only 5 ms and 6 ms
    // pass.
    EXPECT_EQ(after % 1'000'000, 0u) << after;
    EXPECT_GE(after, 5'000'000u);
    EXPECT_LE(after, 6'000'000u);
}

// The same image runs twice, so --strict alone makes the difference between a warning with exit
// code 0 and a fault with exit code 3.
TEST(UnhandledAccess, IsAWarningAndUnderStrictAFault) {
    const std::string image = kImages + "/unhandled_access.elf";
    const Outcome lenient = run_vboard({"run", image, "--for", "10ms"});
    EXPECT_EQ(lenient.exit_code, 0) << lenient.err;
    EXPECT_THAT(lenient.err, HasSubstr("vboard: warning: "));
    EXPECT_THAT(lenient.err, HasSubstr("0x40088008"));

    const Outcome strict = run_vboard({"run", image, "--for", "10ms", "--strict"});
    EXPECT_EQ(strict.exit_code, 3) << strict.err;
    EXPECT_THAT(strict.err, HasSubstr("vboard: the firmware faulted: "));
    EXPECT_THAT(strict.err, HasSubstr("fault_site"));
}

// There is no --for, so the signal is what ends this run, at a point that differs each time. The
// outputs are therefore checked against each other and not against a fixed text.
TEST(EndlessRun, EndsCleanlyOnSigintWithEveryOutputFlushed) {
    const ScratchDir scratch;
    const std::string serial = scratch.path("serial.bin"), trace = scratch.path("trace.jsonl");
    VboardProcess vboard({"run", kFirmware, "--serial-out", serial, "--trace", trace});
    // Bytes in the file show that the run is under way; a signal sent straight after the start
    // could arrive before there was any output to compare.
    ASSERT_TRUE(eventually([&] { return !read_file(serial).empty(); }));
    ::kill(vboard.pid(), SIGINT);
    const Outcome run = vboard.wait();
    EXPECT_EQ(run.exit_code, 128 + SIGINT) << run.err;

    const std::string bytes = read_file(serial);
    EXPECT_EQ(run.out, as_console_text(bytes));
    // A trace cut off in the middle of a line would not end this way.
    EXPECT_TRUE(read_file(trace).ends_with("}\n"));
    // The trace and the serial file must stop at the same byte, so neither may lose its tail when
    // the signal comes.
    EXPECT_EQ(uart0_bytes(read_trace(trace)), bytes);
}

}  // namespace run_test
}  // namespace vboard_test
