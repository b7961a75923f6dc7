#include "vboard/input/events_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_name.h"

#include <sstream>

#include "vboard/command_line/value_text.h"

namespace vboard::cli {
namespace {

using Kind = TimedInput::Kind;

std::vector<TimedInput> parse(const std::string& text) {
    std::istringstream in(text);
    return parse_events(in, "events.txt");
}

TEST(EventsFile, ReadsEveryFormWithCommentsBlankLinesAndCrLf) {
    const auto inputs = parse(
        "# the key, then the analog input\n"
        "\n"
        "0 key down\n"
        "  120ms\tkey up   # released\r\n"
        "120ms adc 1.65\n"
        "2s adc 0\n");
    const std::vector<TimedInput> expected{
        {.t_ns = 0, .kind = Kind::Key, .key_down = true},
        {.t_ns = 120'000'000, .kind = Kind::Key, .key_down = false},
        {.t_ns = 120'000'000, .kind = Kind::Adc, .volts = 1.65},
        {.t_ns = 2'000'000'000, .kind = Kind::Adc, .volts = 0},
    };
    EXPECT_EQ(inputs, expected);
}

struct BadFile {
    const char* text;
    const char* message;  // the start of it
};

class BadEventsFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadEventsFile, NamesTheFileAndTheLine) {
    try {
        parse(GetParam().text);
        FAIL() << "accepted:\n" << GetParam().text;
    } catch (const BadValue& e) {
        EXPECT_THAT(e.what(), ::testing::StartsWith(GetParam().message));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BadEventsFile,
    ::testing::Values(
        BadFile{"0 key down\n1s key sideways\n", "events.txt:2: the key goes \"down\" or \"up\""},
        BadFile{"# start\n\n1s led on\n", "events.txt:3: unknown input \"led\""},
        BadFile{"soon key down\n", "events.txt:1: \"soon\" is not a time"},
        BadFile{"1s adc -1\n", "events.txt:1: \"-1\" is negative"},
        BadFile{"1s adc high\n", "events.txt:1: \"high\" is not a voltage"},
        BadFile{"1s key\n", "events.txt:1: expected \"TIME key down\""},
        BadFile{"1s key down now\n", "events.txt:1: expected \"TIME key down\""},
        BadFile{"2s key down\n# later\n1s key up\n", "events.txt:3: events must be in time order"}),
    vboard::testing::NameFrom<&BadFile::text>());

}  // namespace
}  // namespace vboard::cli
