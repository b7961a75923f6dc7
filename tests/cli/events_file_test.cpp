/*
 * Feeds short texts to the events parser and compares the board inputs, or the error, that come
 * back. The parser tests share one helper that gives the text a fixed file name, so expected
 * errors can begin with that name and a line number. Good text is held against a full list of
 * inputs, and bad text is a table of cases run through one test body. The recording test goes
 * round: inputs become text, and the same parser turns the text back, so the writer and the parser
 * must change together.
 */
#include "vboard/input/events_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_name.h"

#include <sstream>

#include "vboard/command_line/value_text.h"

namespace vboard::cli {
namespace events_file_test {

using Kind = BoardInput::Kind;

std::vector<BoardInput> parse(const std::string& text) {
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
        "2s adc 0\n"
        "2s tap\n"
        "3s tap 120ms\n"
        "4s reset\n"
        "5s uart0 \"on #1\\r\"   # a '#' in the text is text\n"
        "5s uart1 \"\\x1b[A\\0\\t\\\"\\\\\\n\"\n"
        "6s uart1 hex 0d 0A ff00\n");
    // Times are in nanoseconds whatever unit the line used: 120ms becomes 120'000'000. A tap
    // without a hold gets 50 ms. The two byte strings with a NUL in them are built with an
    // explicit length, 8 and 4, because a plain literal would end at the NUL. The hex line also
    // shows that case does not matter and that pairs may run together: ff00 is two bytes.
    const std::vector<BoardInput> expected{
        {.kind = Kind::KeyDown, .t_ns = 0},
        {.kind = Kind::KeyUp, .t_ns = 120'000'000},
        {.kind = Kind::Analog, .t_ns = 120'000'000, .volts = 1.65},
        {.kind = Kind::Analog, .t_ns = 2'000'000'000, .volts = 0},
        {.kind = Kind::Tap, .t_ns = 2'000'000'000, .hold_ns = 50'000'000},
        {.kind = Kind::Tap, .t_ns = 3'000'000'000, .hold_ns = 120'000'000},
        {.kind = Kind::Reset, .t_ns = 4'000'000'000},
        {.kind = Kind::SerialBytes, .t_ns = 5'000'000'000, .port = 0, .bytes = "on #1\r"},
        {.kind = Kind::SerialBytes, .t_ns = 5'000'000'000, .port = 1, .bytes = std::string("\x1b[A\0\t\"\\\n", 8)},
        {.kind = Kind::SerialBytes, .t_ns = 6'000'000'000, .port = 1, .bytes = std::string("\r\n\xff\0", 4)},
    };
    EXPECT_EQ(inputs, expected);
}

// One rejected text and how its error must begin. Only the start is compared, so wording after it
// may change freely.
struct BadFile {
    const char* text;
    const char* message;  // the start of it
};

class BadEventsFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadEventsFile, NamesTheFileAndTheLine) {
    try {
        // A parse that returns goes on to FAIL. An exception of another type than BadValue is not
        // caught here and fails the test too.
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
        BadFile{"# start\n\n1s led on\n",
                "events.txt:3: unknown input \"led\": expected \"TIME key down\", \"TIME key up\", \"TIME tap\", "
                "\"TIME tap HOLD\", \"TIME adc VOLTS\" or \"TIME reset\", or bytes for a UART: TIME uart0 \"TEXT\" or "
                "TIME uart1 hex 0d 0a"},
        BadFile{"soon key down\n", "events.txt:1: \"soon\" is not a time"},
        BadFile{"1s adc -1\n", "events.txt:1: \"-1\" is negative"},
        BadFile{"1s adc 3.31\n", "events.txt:1: \"3.31\" is too high: the analog input takes 0 to 3.3 V"},
        BadFile{"1s tap soon\n", "events.txt:1: \"soon\" is not a time"},
        BadFile{"1s reset now\n", "events.txt:1: expected \"TIME key down\""},
        BadFile{"1s adc high\n", "events.txt:1: \"high\" is not a voltage"},
        BadFile{"1s key\n", "events.txt:1: expected \"TIME key down\""},
        BadFile{"1s key down now\n", "events.txt:1: expected \"TIME key down\""},
        BadFile{"2s key down\n# later\n1s key up\n", "events.txt:3: events must be in time order"},
        BadFile{"1s uart0 \"open\n", "events.txt:1: the text has no closing quote"},
        BadFile{"1s uart0 \"a\" b\n", "events.txt:1: expected \"TIME uart0 \\\"TEXT\\\"\" or \"TIME uart0 hex 0d 0a\": more after"},
        BadFile{"1s uart1 \"\"\n", "events.txt:1: the text is empty"},
        BadFile{"1s uart0 \"\\q\"\n", "events.txt:1: unknown escape \\q"},
        BadFile{"1s uart0 \"\\x4\"\n", "events.txt:1: \\x needs two hex digits"},
        BadFile{"1s uart1 hex 0d 0\n", "events.txt:1: \"0\" is not hex bytes"},
        BadFile{"1s uart1 hex zz\n", "events.txt:1: \"zz\" is not hex bytes"},
        BadFile{"1s uart1 hex\n", "events.txt:1: hex needs bytes"},
        BadFile{"1s uart0 text\n", "events.txt:1: expected \"TIME uart0 \\\"TEXT\\\"\" or"}),
    vboard::testing::NameFrom<&BadFile::text>());

// A recording reads back as the inputs it was made of, in time order (one
// time's in the order they came), to the nanosecond and the last bit of a
// voltage; a long run of serial bytes comes back as lines of one time that
// together hold them all; nothing after the run's end is kept.
TEST(Recording, ReadsBackAsTheInputsItHolds) {
    std::string all_bytes;
    // The cast wraps at 256, so 600 bytes hold each byte value at least twice, among them NUL,
    // quotes, backslashes and line ends, which would break a line if written raw.
    for (int i = 0; i < 600; ++i) all_bytes.push_back(static_cast<char>(i));
    // Out of time order on purpose: the analog input at 7 comes before the key at 3, so the writer
    // has to sort. The serial bytes share time 7 with the analog input and must stay behind it.
    const std::vector<BoardInput> taken{
        {.kind = Kind::Analog, .t_ns = 7, .volts = 0.1 + 0.2},  // 0.30000000000000004
        {.kind = Kind::KeyDown, .t_ns = 3},
        {.kind = Kind::Tap, .t_ns = 1'000'000'001, .hold_ns = 120'000'001},
        {.kind = Kind::SerialBytes, .t_ns = 7, .port = 1, .bytes = all_bytes},
        {.kind = Kind::Reset, .t_ns = 2'000'000'000},
        {.kind = Kind::KeyUp, .t_ns = 2'000'000'001},
    };
    // The end is exactly the reset's time and 1 ns before the key up, so the reset must be kept
    // and the key up dropped.
    const Recording recording{.image_path = "fw.elf", .end_ns = 2'000'000'000, .replay_options = "", .inputs = taken};
    const std::string text = recording_text(recording, "rec.txt");
    EXPECT_THAT(text, ::testing::HasSubstr("# replay: vboard run fw.elf --events rec.txt --for 2000000000ns\n"));

    const std::vector<BoardInput> read = parse(text);
    // Two inputs, at least one serial line, the tap and the reset make 5; the fixed indexes below
    // rely on it.
    ASSERT_GE(read.size(), 5u);
    EXPECT_EQ(read[0], taken[1]);
    EXPECT_EQ(read[1], taken[0]);
    std::string bytes;
    std::size_t i = 2;
    for (; i < read.size() && read[i].kind == Kind::SerialBytes; ++i) {
        EXPECT_EQ(read[i].t_ns, 7u);
        EXPECT_EQ(read[i].port, 1u);
        bytes += read[i].bytes;
    }
    // The count starts at 2, so a single serial line would leave it at 3.
    EXPECT_GT(i, 3u);  // more than one line
    EXPECT_EQ(bytes, all_bytes);
    // Exactly the tap and the reset may follow the serial lines. This shows that the key up is
    // gone and keeps the two indexes below in range.
    ASSERT_EQ(read.size(), i + 2);
    EXPECT_EQ(read[i], taken[2]);
    EXPECT_EQ(read[i + 1], taken[4]);
}

TEST(Recording, NamesItsImageInTheHeaderOnly) {
    const std::string digest(64, 'a');
    // The header may hold other comments and blank lines before the digest, and the carriage
    // return at the line's end is not part of it.
    EXPECT_EQ(recorded_image_digest("# made today\n\n# image sha256 " + digest + "\r\n0 tap\n"), digest);
    // The first input ends the header, so the same comment after a tap is not taken for the
    // digest.
    EXPECT_EQ(recorded_image_digest("0 tap\n# image sha256 " + digest + "\n"), std::nullopt);
    EXPECT_EQ(recorded_image_digest("# a plain events file\n1s tap\n"), std::nullopt);
}

}  // namespace events_file_test
}  // namespace vboard::cli
