// --record and --events: a run driven live (the terminal's keys, the page's
// commands, a serial client's bytes) leaves a recording that replays, with
// nothing attached, to a byte-identical trace.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "vboard_process.h"

namespace vboard_test {
namespace record_replay_test {

using ::testing::HasSubstr;

const std::string kFirmware = FIRMWARE_ELF;
const std::string kEcho = std::string(TEST_IMAGES_DIR) + "/echo.elf";

// Counts matches that don't overlap, as the search goes on after the whole of each one. The text
// sought must not be empty, or the search would never move on.
std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

// UART0's bytes in a trace file so far.
std::size_t uart0_bytes(const std::string& trace_path) {
    // The trace has one such line for each byte sent, and the file is read afresh on each call, so
    // this can be polled while the run is still writing.
    return count_of(read_file(trace_path), "\"event\":\"uart\",\"port\":0");
}
// The banner's seven rows of 50 bytes.
constexpr std::size_t kBannerBytes = 7 * 50;

// The end of what the terminal showed, for a message.
std::string last_of(const std::string& screen) { return screen.substr(screen.size() - std::min<std::size_t>(screen.size(), 1500)); }

// The end the recording's header gives for its replay: "--for 123ns".
std::string recorded_end(const std::string& recording) {
    std::smatch m;
    // The pattern starts with a newline, so the replay line must follow another line. What is
    // returned keeps its unit, as in "1500000000ns", ready to be passed to --for. Without a match
    // the text returned is no duration, which shows up in the caller's failure.
    if (!std::regex_search(recording, m, std::regex("\n# replay: vboard run \\S+ --events \\S+ --for ([0-9]+ns)\n")))
        return "none in the header";
    return m[1];
}

// The replay reads recording.txt in the scratch directory; the recording's text passed in serves
// only to find the end. The caller must therefore have recorded under that name, in the same
// directory, and the run must be over.
std::string replayed_trace(const ScratchDir& s, const std::string& image, const std::string& recording) {
    const std::string trace = s.path("replayed.jsonl");
    const Outcome run = run_vboard({"run", image, "--fast", "--events", s.path("recording.txt"), "--for",
                                    recorded_end(recording), "--trace", trace});
    // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function returning a
    // string can't do.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return read_file(trace);
}

TEST(RecordReplay, TheTerminalsKeysAndThePagesCommandsReplayToTheSameTrace) {
    const ScratchDir s;
    const std::string trace = s.path("trace.jsonl");
    VboardOnTerminal vboard({"run", kFirmware, "--trace", trace, "--record", s.path("recording.txt"), "--web", "0"},
                            24, 160);
    ASSERT_TRUE(vboard.read_until("page is at http://127.0.0.1:")) << last_of(vboard.screen_bytes());
    // The slash comes after the port's last digit, so waiting for it keeps the number from being
    // read half drawn.
    ASSERT_TRUE(vboard.read_until("/")) << last_of(vboard.screen_bytes());
    std::smatch port;
    // A named copy, since the match keeps iterators into the string it searched.
    const std::string screen = vboard.screen_bytes();
    ASSERT_TRUE(std::regex_search(screen, port, std::regex("127\\.0\\.0\\.1:([0-9]+)/")));
    httplib::Client page("127.0.0.1", std::stoi(port[1]));
    const auto command = [&page](const std::string& body) {
        // The result is empty when the request itself failed, and then has no status or body to
        // look at; the message gives the transport's error instead.
        const httplib::Result r = page.Post("/control", body, "application/json");
        EXPECT_TRUE(r && r->status == 204) << body << ": " << (r ? r->body : httplib::to_string(r.error()));
    };

    // The first key waits for the whole banner, 350 bytes, as does the check after the reset.
    ASSERT_TRUE(eventually([&] { return uart0_bytes(trace) >= kBannerBytes; }));
    vboard.type(" ");
    ASSERT_TRUE(vboard.read_until("Led 1 On!")) << last_of(vboard.screen_bytes());
    command(R"({"command":"adc","volts":1.25})");
    vboard.type("]");
    command(R"({"command":"key","down":true})");
    command(R"({"command":"key","down":false})");
    command(R"({"command":"tap"})");
    ASSERT_TRUE(vboard.read_until("Led 2 On!")) << last_of(vboard.screen_bytes());
    command(R"({"command":"serial","text":"x\r"})");
    // The trace runs on across a reset, so the second banner is seen as 350 bytes more than were
    // there before it.
    const std::size_t before_reset = uart0_bytes(trace);
    command(R"({"command":"reset"})");
    ASSERT_TRUE(eventually([&] { return uart0_bytes(trace) >= before_reset + kBannerBytes; }));  // the banner again
    vboard.type("q");
    // Both files are read only after the process has ended, when nothing more is written to them.
    ASSERT_EQ(vboard.wait(), 0) << last_of(vboard.screen_bytes());

    const std::string recording = read_file(s.path("recording.txt"));
    // The terminal's space and the page's tap are recorded alike, as one line with the 50 ms hold,
    // while the page's separate down and up stay two lines.
    EXPECT_EQ(count_of(recording, " tap 50000000ns\n"), 2u) << recording;
    EXPECT_EQ(count_of(recording, " adc 1.25\n"), 1u) << recording;
    EXPECT_EQ(count_of(recording, " adc "), 2u) << recording;  // and the terminal's 100 mV up
    EXPECT_EQ(count_of(recording, " key down\n"), 1u) << recording;
    EXPECT_EQ(count_of(recording, " key up\n"), 1u) << recording;
    // The two bytes of "x\r" came in one command and make one line.
    EXPECT_EQ(count_of(recording, " uart0 hex 78 0d\n"), 1u) << recording;
    EXPECT_EQ(count_of(recording, " reset\n"), 1u) << recording;
    const std::string live = read_file(trace);
    EXPECT_EQ(replayed_trace(s, kFirmware, recording), live);
}

// Takes only the port, the digits after the last colon, and connects to the loopback address.
// Returns a descriptor that the caller must close, or -1 if the connection fails, with the socket
// already closed.
int connect_to(const std::string& where) {
    const int port = std::stoi(where.substr(where.rfind(':') + 1));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The echo image sends back what UART1's client sends, as it comes; the
// events file's own line is an input of the run too.
TEST(RecordReplay, ASerialClientsBytesAndTheEventsFilesLinesReplayToTheSameTrace) {
    const ScratchDir s;
    const std::string trace = s.path("trace.jsonl");
    // At real time the 1.5 s run lasts long enough for the client to connect and send; port 0
    // leaves the choice of port to the system, so it has to be read from the error output.
    VboardProcess vboard({"run", kEcho, "--realtime", "--for", "1500ms", "--trace", trace, "--record",
                          s.path("recording.txt"), "--serial1", "tcp:0", "--events",
                          s.write("events.txt", "1200ms uart1 \"ok\"\n")});
    std::smatch where;
    // Declared outside the lambda because the match points into it: the text must live, unchanged,
    // until the port has been used.
    std::string err;
    ASSERT_TRUE(eventually([&] {
        err = vboard.err_so_far();
        return std::regex_search(err, where, std::regex("UART1 on (127\\.0\\.0\\.1:[0-9]+)\n"));
    })) << err;
    const int client = connect_to(where[1]);
    ASSERT_GE(client, 0);
    // The length is given for the second string, as its first byte is a zero that would otherwise
    // end it. The pause after each write keeps the two apart, so that each gets its own line in
    // the recording.
    for (const std::string& bytes : {std::string("hello\r"), std::string("\0\xff", 2)}) {
        ASSERT_EQ(::write(client, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::usleep(200'000);
    }
    const Outcome run = vboard.wait();
    ::close(client);
    ASSERT_EQ(run.exit_code, 0) << run.err;

    const std::string recording = read_file(s.path("recording.txt"));
    EXPECT_EQ(recorded_end(recording), "1500000000ns");
    EXPECT_EQ(count_of(recording, " uart1 hex 68 65 6c 6c 6f 0d\n"), 1u) << recording;
    EXPECT_EQ(count_of(recording, " uart1 hex 00 ff\n"), 1u) << recording;
    // The events file's "ok" is recorded at exactly its own time, 1200 ms, in the same hex form as
    // the client's bytes.
    EXPECT_EQ(count_of(recording, "\n1200000000ns uart1 hex 6f 6b\n"), 1u) << recording;
    const std::string live = read_file(trace);
    // Six bytes of "hello\r", two of the second write and two of "ok".
    EXPECT_EQ(count_of(live, "\"event\":\"uart\",\"port\":1"), 10u);  // every byte echoed
    EXPECT_EQ(replayed_trace(s, kEcho, recording), live);
}

// A failing scenario leaves, beside its trace, an events file whose replay
// fails the same way, and a snapshot from just before the failing step that
// goes on to the same end, byte for byte.
TEST(RecordReplay, AFailingScenarioLeavesItsReplayAndASnapshotBeforeTheFailingStep) {
    const ScratchDir s;
    // Made to fail: the press in step 2 has the firmware send "Led 1 On!\r\n", 11 bytes, during
    // the 100 ms that step 3 wants quiet. The file's name, quiet, also names the trace and the
    // events file.
    const std::string scenario = s.write("quiet.yaml",
                                         "name: the firmware keeps quiet while the key is held\n"
                                         "timeout: 3s\n"
                                         "steps:\n"
                                         "  - delay: 400ms\n"
                                         "  - press\n"
                                         "  - expect-quiet: 100ms\n");
    const Outcome suite = run_vboard({"test", scenario, "--image", kFirmware, "--trace-dir", s.path("traces")});
    ASSERT_EQ(suite.exit_code, 1) << suite.out << suite.err;
    const std::string trace = read_file(s.path("traces/quiet.jsonl"));
    const std::string replay = read_file(s.path("traces/quiet.events"));
    EXPECT_THAT(replay, HasSubstr("\n# the failure of " + scenario + ": step 3 expect-quiet 100ms: 11 bytes sent"));
    EXPECT_THAT(replay, HasSubstr("\n400000000ns key down\n"));  // where the delay's run was asked to stop

    const std::string replayed = s.path("replayed.jsonl");
    const Outcome run = run_vboard({"run", kFirmware, "--fast", "--events", s.path("traces/quiet.events"), "--for",
                                    recorded_end(replay), "--trace", replayed});
    // A plain run checks no expectations, so it ends with 0 although the scenario failed; the same
    // failure is shown by the equal trace.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The same events at the same times, "Led 1 On!" in the quiet step's time among them.
    EXPECT_EQ(read_file(replayed), trace);

    std::smatch from;
    // Captures the snapshot's time, its path and the --for value that goes with it; the last two
    // are passed on as they stand.
    ASSERT_TRUE(std::regex_search(replay, from, std::regex("\n# from just before step 3, at ([0-9]+) ns: vboard run \\S+ "
                                                            "--load (\\S+) --for ([0-9]+ns)\n")))
        << replay;
    const std::string after = s.path("after.jsonl");
    const Outcome loaded = run_vboard({"run", kFirmware, "--fast", "--load", from[2], "--for", from[3], "--trace", after});
    EXPECT_EQ(loaded.exit_code, 0) << loaded.err;
    const std::string after_trace = read_file(after);
    EXPECT_EQ(count_of(after_trace, "\"event\":\"uart\",\"port\":0"), 11u);  // "Led 1 On!\r\n"
    // The loaded run's trace must be the tail of the scenario's, its times included, so the
    // virtual clock goes on from the snapshot instead of starting at zero.
    EXPECT_TRUE(trace.ends_with(after_trace)) << after_trace;
}

TEST(RecordReplay, ARecordingOfAnotherImageIsRefused) {
    const ScratchDir s;
    // As many characters as a SHA-256 has in hex, so the line has the right form and is refused
    // for the image it names.
    const std::string other(64, '0');
    const std::string events = s.write("recording.txt", "# image sha256 " + other + "\n1s tap\n");
    const Outcome run = run_vboard({"run", kFirmware, "--fast", "--for", "2s", "--events", events});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_THAT(run.err, HasSubstr(events + ": recorded with another image (SHA-256 " + other + "), not with " +
                                   kFirmware + " ("));
}

}  // namespace record_replay_test
}  // namespace vboard_test
