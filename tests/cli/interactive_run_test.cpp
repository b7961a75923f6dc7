// The interactive run on a (pseudo-)terminal: the status line, the keys, and
// the terminal given back as it was.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include "rsp_client.h"
#include "vboard_process.h"

namespace vboard_test {
namespace interactive_run_test {

using ::testing::HasSubstr;

// An image that idles for ever once started, so that the run goes on until
// it is quit.
const std::string kIdleImage = std::string(TEST_IMAGES_DIR) + "/exceptions.elf";
const std::string kFirmware = FIRMWARE_ELF;

TEST(InteractiveRun, DrawsTheStatusLineWorksTheInputsAndGivesTheTerminalBack) {
    const ScratchDir scratch;
    const std::string trace = scratch.path("trace.jsonl");
    VboardOnTerminal vboard({"run", kIdleImage, "--trace", trace}, 24, 160);

    ASSERT_TRUE(vboard.read_until("\x1b[1;23r")) << vboard.screen_bytes();  // the console scrolls above row 24
    ASSERT_TRUE(vboard.read_until("\x1b[24;1H")) << vboard.screen_bytes();  // the status line on row 24
    ASSERT_TRUE(vboard.read_until("ADC 0.000 V")) << vboard.screen_bytes();

    vboard.type("]]+\x1b[A");  // 210 mV up; the arrow key does nothing
    EXPECT_TRUE(vboard.read_until("ADC 0.210 V")) << vboard.screen_bytes();
    vboard.type("k");
    EXPECT_TRUE(vboard.read_until("key DOWN")) << vboard.screen_bytes();
    vboard.type("k");
    EXPECT_TRUE(vboard.read_until("key up")) << vboard.screen_bytes();
    vboard.type("q");
    EXPECT_EQ(vboard.wait(), 0) << vboard.screen_bytes();

    EXPECT_THAT(vboard.screen_bytes(), HasSubstr("\x1b[r"));  // the whole screen scrolls again
    EXPECT_EQ(vboard.mode_now().c_lflag, vboard.mode_before().c_lflag);
    EXPECT_EQ(vboard.mode_now().c_iflag, vboard.mode_before().c_iflag);

    const std::string events = read_file(trace);
    EXPECT_THAT(events, HasSubstr("\"event\":\"key\",\"down\":true"));
    EXPECT_THAT(events, HasSubstr("\"event\":\"key\",\"down\":false"));
}

// Ctrl-A turns the keys into typing for UART0, as a terminal program's
// escape key does: the echo image sends back what it receives, so what is
// typed appears on the console, and 'q' and space are text, no command.
TEST(InteractiveRun, CtrlATypesIntoUart0UntilCtrlAAgain) {
    const ScratchDir scratch;
    const std::string trace = scratch.path("trace.jsonl");
    VboardOnTerminal vboard({"run", std::string(TEST_IMAGES_DIR) + "/echo.elf", "--trace", trace}, 24, 160);
    ASSERT_TRUE(vboard.read_until("^A type")) << vboard.screen_bytes();
    vboard.type("\x01");
    ASSERT_TRUE(vboard.read_until("typing to UART0  DAC off")) << vboard.screen_bytes();
    vboard.type("say q k\r");
    EXPECT_TRUE(vboard.read_until("say q k")) << vboard.screen_bytes();
    vboard.type("\x01");
    ASSERT_TRUE(vboard.read_until("^A type")) << vboard.screen_bytes();
    vboard.type("q");
    EXPECT_EQ(vboard.wait(), 0) << vboard.screen_bytes();

    const std::string events = read_file(trace);
    EXPECT_THAT(events, ::testing::Not(HasSubstr("\"event\":\"key\"")));  // 'k' was text
    std::string echoed;
    std::istringstream in(events);
    for (std::string line; std::getline(in, line);)
        if (line.find("\"event\":\"uart\",\"port\":0") != std::string::npos)
            echoed += static_cast<char>(std::stoi(line.substr(line.rfind(':') + 1)));
    EXPECT_EQ(echoed, "say q k\r");
}

TEST(InteractiveRun, SpaceTapsTheKeyForAShortVirtualTime) {
    const ScratchDir scratch;
    const std::string trace = scratch.path("trace.jsonl");
    VboardOnTerminal vboard({"run", kIdleImage, "--fast", "--trace", trace}, 24, 160);
    ASSERT_TRUE(vboard.read_until("key up")) << vboard.screen_bytes();
    vboard.type(" ");
    ASSERT_TRUE(vboard.read_until("key DOWN")) << vboard.screen_bytes();
    ASSERT_TRUE(vboard.read_until("key up")) << vboard.screen_bytes();
    vboard.type("\x03");  // Ctrl-C, as a byte in raw mode: the run ends as SIGINT ends it
    EXPECT_EQ(vboard.wait(), 128 + SIGINT);

    std::vector<std::uint64_t> key_times;
    std::istringstream in(read_file(trace));
    for (std::string line; std::getline(in, line);)
        if (line.find("\"event\":\"key\"") != std::string::npos)
            key_times.push_back(std::stoull(line.substr(line.find(':') + 1)));
    ASSERT_EQ(key_times.size(), 2u);
    EXPECT_GE(key_times[1] - key_times[0], 50'000'000u);
    EXPECT_LT(key_times[1] - key_times[0], 50'100'000u);
}

// The status lines drawn so far, as their text: what comes between the
// reverse video that starts one and the reset that ends it.
std::vector<std::string> status_lines(const std::string& screen) {
    std::vector<std::string> lines;
    for (std::size_t at = screen.find("\x1b[7m"); at != std::string::npos; at = screen.find("\x1b[7m", at + 1)) {
        const std::size_t end = screen.find("\x1b[0m", at);
        if (end == std::string::npos) break;
        lines.push_back(screen.substr(at + 4, end - at - 4));
    }
    return lines;
}

std::size_t columns_of(const std::string& utf8) {
    std::size_t n = 0;
    for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

TEST(InteractiveRun, KeepsTheConsoleAndStatusLineInPlaceThroughResizes) {
    VboardOnTerminal vboard({"run", kFirmware}, 24, 100);
    ASSERT_TRUE(vboard.read_until("\x1b[1;23r")) << vboard.screen_bytes();
    ASSERT_TRUE(vboard.read_until("**** Korvalendrasim^_^")) << vboard.screen_bytes();

    struct Size {
        unsigned rows, columns;
    };
    for (const Size s : {Size{30, 100}, Size{16, 60}, Size{40, 132}}) {
        SCOPED_TRACE(std::to_string(s.rows) + "x" + std::to_string(s.columns));
        vboard.resize(s.rows, s.columns);
        // A region for the new size, and the console's cursor at its bottom.
        const std::string region = "\x1b[1;" + std::to_string(s.rows - 1) + "r";
        ASSERT_TRUE(vboard.read_until(region)) << vboard.screen_bytes();
        ASSERT_TRUE(vboard.read_until("\x1b[" + std::to_string(s.rows - 1) + ";1H\r\n")) << vboard.screen_bytes();
        // Then the status line on the new bottom row, as wide as the terminal at most.
        ASSERT_TRUE(vboard.read_until("\x1b[" + std::to_string(s.rows) + ";1H\x1b[2K")) << vboard.screen_bytes();
        ASSERT_TRUE(vboard.read_until("\x1b[0m")) << vboard.screen_bytes();
        const std::vector<std::string> lines = status_lines(vboard.screen_bytes());
        ASSERT_FALSE(lines.empty());
        EXPECT_LE(columns_of(lines.back()), s.columns) << lines.back();
    }
    // The console goes on below the region's top: a tap's message comes out.
    vboard.type(" ");
    EXPECT_TRUE(vboard.read_until("Led 1 On!")) << vboard.screen_bytes();
    vboard.type("q");
    EXPECT_EQ(vboard.wait(), 0) << vboard.screen_bytes();
}

// A resize while the console waits on a full terminal (its reader busy
// elsewhere) must not read as a failed write: the write goes on.
TEST(InteractiveRun, AResizeWhileTheTerminalIsFullLosesNothing) {
    VboardOnTerminal vboard({"run", std::string(TEST_IMAGES_DIR) + "/chatter.elf", "--fast"}, 24, 100);
    ASSERT_TRUE(vboard.read_until("\x1b[24;1H")) << vboard.screen_bytes();
    // Unread, the terminal fills within a few milliseconds of the firmware's
    // text; each resize then comes while the console's write is blocked.
    for (const unsigned columns : {90u, 100u, 110u}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        vboard.resize(24, columns);
    }
    vboard.type("q");
    EXPECT_EQ(vboard.wait(), 0) << vboard.screen_bytes().substr(vboard.screen_bytes().size() - 400);
}

TEST(InteractiveRun, TapsTypedFasterThanTheyPlayAreEachAPressTheFirmwareSees) {
    const ScratchDir scratch;
    const std::string trace = scratch.path("trace.jsonl");
    VboardOnTerminal vboard({"run", kFirmware, "--fast", "--for", "600s", "--trace", trace}, 24, 160);
    ASSERT_TRUE(vboard.read_until("**** Korvalendrasim^_^")) << vboard.screen_bytes();
    ASSERT_TRUE(vboard.read_until("\x1b[7m")) << vboard.screen_bytes();  // the main loop runs
    vboard.type("     ");
    EXPECT_TRUE(vboard.read_until("Led 5 On!")) << vboard.screen_bytes();
    EXPECT_TRUE(vboard.read_until("key up  ADC")) << vboard.screen_bytes();  // the last released
    vboard.type("q");
    EXPECT_EQ(vboard.wait(), 0);

    std::vector<std::pair<std::uint64_t, bool>> keys;  // time, down
    std::istringstream in(read_file(trace));
    for (std::string line; std::getline(in, line);)
        if (line.find("\"event\":\"key\"") != std::string::npos)
            keys.emplace_back(std::stoull(line.substr(line.find(':') + 1)), line.find("true") != std::string::npos);
    ASSERT_EQ(keys.size(), 10u);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].second, i % 2 == 0) << i;
        if (i > 0) {
            // Each tap's half is 50 ms, applied at the first block boundary after.
            EXPECT_GE(keys[i].first - keys[i - 1].first, 49'900'000u) << i;
            EXPECT_LT(keys[i].first - keys[i - 1].first, 50'100'000u) << i;
        }
    }
}

TEST(InteractiveRun, RedrawKeepsTheConsolesCursorWhereTheTerminalSaysItIs) {
    VboardOnTerminal vboard({"run", kFirmware}, 24, 100);
    ASSERT_TRUE(vboard.read_until("\x1b[1;23r")) << vboard.screen_bytes();
    ASSERT_TRUE(vboard.read_until("\x1b[0m")) << vboard.screen_bytes();
    // Ctrl-L; the terminal answers where its cursor is: row 9, below the
    // banner, so the console goes on from there and leaves no blank rows.
    vboard.type("\x0c");
    ASSERT_TRUE(vboard.read_until("\x1b[6n")) << vboard.screen_bytes();
    const std::size_t asked = vboard.screen_bytes().size();
    vboard.type("\x1b[9;1R");
    ASSERT_TRUE(vboard.read_until("\x1b[24;1H\x1b[2K")) << vboard.screen_bytes();  // the status line again
    EXPECT_EQ(vboard.screen_bytes().find("\x1b[23;1H", asked), std::string::npos) << vboard.screen_bytes();
    vboard.type("q");
    EXPECT_EQ(vboard.wait(), 0);
}

TEST(InteractiveRun, TheStatusLineSaysWhenGdbHoldsTheCore) {
    VboardOnTerminal vboard({"run", kFirmware, "--gdb", "0"}, 24, 60);
    ASSERT_TRUE(vboard.read_until("\x1b[7m")) << vboard.screen_bytes();
    ASSERT_TRUE(vboard.read_until("\x1b[0m")) << vboard.screen_bytes();
    const std::vector<std::string> lines = status_lines(vboard.screen_bytes());
    ASSERT_FALSE(lines.empty());
    EXPECT_LE(columns_of(lines.back()), 60u) << lines.back();
    EXPECT_THAT(lines.back(), HasSubstr("key up  ADC 0.000 V  waiting for GDB"));

    std::smatch port;
    const std::string screen = vboard.screen_bytes();
    ASSERT_TRUE(std::regex_search(screen, port, std::regex("waiting for GDB on port ([0-9]+)")));
    RspClient gdb(static_cast<std::uint16_t>(std::stoi(port[1])));
    gdb.send_packet("?");
    EXPECT_EQ(gdb.reply(), "S05");
    EXPECT_TRUE(vboard.read_until("key up  ADC 0.000 V  GDB holds the core")) << vboard.screen_bytes();
    vboard.type("q");
    EXPECT_EQ(vboard.wait(), 0);
}

}  // namespace interactive_run_test
}  // namespace vboard_test
