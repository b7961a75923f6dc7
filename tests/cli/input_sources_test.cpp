// A key press from each source of input (an events file, a scenario step,
// the interactive terminal's space bar, the page's tap, GDB's monitor tap)
// reaches the firmware the same way: through the run's one input queue, as a
// press held 50 ms of virtual time, which the firmware answers with its
// first step. Each run of the shipped firmware leaves a trace; from the
// press on, every trace says the same.
#include <httplib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "rsp_client.h"
#include "test_name.h"
#include "vboard/gdb/gdb_protocol.h"
#include "vboard_process.h"

namespace vboard_test {
namespace input_sources_test {

const std::string kFirmware = FIRMWARE_ELF;
// How many UART0 bytes a trace holds so far.
std::size_t uart_bytes(const std::string& trace) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = trace.find("\"event\":\"uart\",\"port\":0", at)) != std::string::npos; ++at) ++n;
    return n;
}

// The banner's seven rows of 50 bytes, out before the key can be seen.
bool banner_sent(const std::string& trace_path) { return uart_bytes(read_file(trace_path)) >= 7 * 50; }

// The trace from the first key press on, in the board's words: the key's
// events with their time since the press, UART0's text, the LEDs.
std::vector<std::string> from_the_press(const std::string& trace) {
    std::vector<std::string> out;
    std::optional<std::uint64_t> pressed;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json e = nlohmann::json::parse(line);
        const std::string kind = e["event"];
        const std::uint64_t t = e["t_ns"];
        if (!pressed && kind == "key" && e["down"] == true) pressed = t;
        if (!pressed) continue;
        if (kind == "key") {
            out.push_back(std::string(e["down"] ? "key down" : "key up") + " +" + std::to_string((t - *pressed) / 1'000'000) + " ms");
        } else if (kind == "uart" && e["port"] == 0 && t >= *pressed) {  // a frame begun before is no answer
            const char c = static_cast<char>(e["byte"].get<int>());
            if (out.empty() || !out.back().starts_with("uart ")) out.push_back("uart ");
            out.back() += c;
        } else if (kind == "led") {
            out.push_back("led " + std::to_string(e["led"].get<int>()) + (e["on"] ? " on" : " off"));
        }
    }
    return out;
}

struct Source {
    const char* name;
    // Runs the firmware with one tap from this source; returns the trace.
    std::function<std::string(const ScratchDir&)> tap;
};

std::string by_events_file(const ScratchDir& s) {
    const std::string trace = s.path("trace.jsonl");
    const Outcome run = run_vboard({"run", kFirmware, "--fast", "--for", "1s", "--trace", trace, "--events",
                                    s.write("events.txt", "400ms tap\n")});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return read_file(trace);
}

std::string by_scenario(const ScratchDir& s) {
    const std::string scenario = s.write("tap.yaml",
                                         "name: one tap\n"
                                         "steps:\n"
                                         "  - delay: 400ms\n"
                                         "  - tap\n"
                                         "  - delay: 600ms\n");
    const Outcome run = run_vboard({"test", scenario, "--image", kFirmware, "--trace-dir", s.path("traces")});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    return read_file(s.path("traces/tap.jsonl"));
}

std::string by_terminal(const ScratchDir& s) {
    const std::string trace = s.path("trace.jsonl");
    VboardOnTerminal vboard({"run", kFirmware, "--trace", trace}, 24, 160);
    EXPECT_TRUE(eventually([&] {
        vboard.read_until("\x1b[0m", std::chrono::milliseconds(10));  // the status line, drawn as the run goes
        return banner_sent(trace);
    }));
    vboard.type(" ");
    EXPECT_TRUE(vboard.read_until("Led 1 On!")) << vboard.screen_bytes();
    EXPECT_TRUE(vboard.read_until("LED \u25CF")) << vboard.screen_bytes();  // lit on the status line
    vboard.type("q");
    EXPECT_EQ(vboard.wait(), 0);
    return read_file(trace);
}

std::string by_page(const ScratchDir& s) {
    const std::string trace = s.path("trace.jsonl");
    VboardProcess vboard({"run", kFirmware, "--realtime", "--for", "2s", "--trace", trace, "--web", "0"});
    httplib::Client page("127.0.0.1", said_port(vboard, "page is at http://127.0.0.1:"));
    EXPECT_TRUE(eventually([&] { return banner_sent(trace); }));
    const httplib::Result r = page.Post("/control", R"({"command":"tap"})", "application/json");
    EXPECT_TRUE(r && r->status == 204) << (r ? r->body : httplib::to_string(r.error()));
    const Outcome run = vboard.wait();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return read_file(trace);
}

std::string by_gdb_monitor(const ScratchDir& s) {
    const std::string trace = s.path("trace.jsonl");
    VboardProcess vboard({"run", kFirmware, "--realtime", "--for", "2s", "--trace", trace, "--gdb", "0"});
    RspClient gdb(said_port(vboard, "waiting for GDB on port "));
    // Run until the main loop polls the key, and interrupt it there.
    gdb.send_packet("c");
    EXPECT_TRUE(eventually([&] { return banner_sent(trace); }));
    gdb.send_raw("\x03");
    EXPECT_EQ(gdb.reply(), "S02");
    const std::string command = "tap";
    gdb.send_packet("qRcmd," + vboard::cli::gdb::to_hex(std::vector<std::uint8_t>(command.begin(), command.end())));
    EXPECT_THAT(gdb.reply().value_or(""), ::testing::StartsWith("O"));
    EXPECT_EQ(gdb.reply(), "OK");
    gdb.send_packet("c");
    EXPECT_EQ(gdb.reply(), "W00");  // the run ran to its end
    const Outcome run = vboard.wait();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return read_file(trace);
}

void PrintTo(const Source& source, std::ostream* out) { *out << source.name; }

class InputSources : public ::testing::TestWithParam<Source> {};

TEST_P(InputSources, ATapIsOnePressHeld50msThatTheFirmwareAnswers) {
    const ScratchDir scratch;
    const std::vector<std::string> seen = from_the_press(GetParam().tap(scratch));
    // The LED lights once the message is in the transmitter, while its LF is sent.
    EXPECT_EQ(seen, (std::vector<std::string>{"key down +0 ms", "uart Led 1 On!\r", "led 1 on", "uart \n",
                                              "key up +50 ms"}));
}

INSTANTIATE_TEST_SUITE_P(Sources, InputSources,
                         ::testing::Values(Source{"EventsFile", by_events_file}, Source{"Scenario", by_scenario},
                                           Source{"Terminal", by_terminal}, Source{"Page", by_page},
                                           Source{"GdbMonitor", by_gdb_monitor}),
                         vboard::testing::NameFrom<&Source::name>());

}  // namespace input_sources_test
}  // namespace vboard_test
