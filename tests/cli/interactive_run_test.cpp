// The interactive run on a (pseudo-)terminal: the status line, the keys, and
// the terminal given back as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "vboard_process.h"

namespace vboard_test {
namespace {

using ::testing::HasSubstr;

// An image that idles for ever once started, so that the run goes on until
// it is quit.
const std::string kIdleImage = std::string(TEST_IMAGES_DIR) + "/exceptions.elf";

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

TEST(InteractiveRun, SpaceTapsTheKeyForAShortVirtualTime) {
    const ScratchDir scratch;
    const std::string trace = scratch.path("trace.jsonl");
    VboardOnTerminal vboard({"run", kIdleImage, "--fast", "--for", "600s", "--trace", trace}, 24, 160);
    ASSERT_TRUE(vboard.read_until("key up")) << vboard.screen_bytes();
    vboard.type(" ");
    ASSERT_TRUE(vboard.read_until("key DOWN")) << vboard.screen_bytes();
    ASSERT_TRUE(vboard.read_until("key up")) << vboard.screen_bytes();
    vboard.type("\x03");  // Ctrl-C, as a byte in raw mode
    EXPECT_EQ(vboard.wait(), 0);

    std::vector<std::uint64_t> key_times;
    std::istringstream in(read_file(trace));
    for (std::string line; std::getline(in, line);)
        if (line.find("\"event\":\"key\"") != std::string::npos)
            key_times.push_back(std::stoull(line.substr(line.find(':') + 1)));
    ASSERT_EQ(key_times.size(), 2u);
    EXPECT_GE(key_times[1] - key_times[0], 50'000'000u);
    EXPECT_LT(key_times[1] - key_times[0], 50'100'000u);
}

}  // namespace
}  // namespace vboard_test
