// SerialMatch: texts found in UART0's stream, decoded or raw, each search
// after the end of the previous match.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "vboard/outputs/serial_match.h"

namespace vboard::cli {
namespace serial_match_test {

void feed(SerialMatch& serial, std::string_view bytes) {
    for (const char c : bytes) serial.feed(static_cast<std::uint8_t>(c));
}

TEST(SerialMatch, EachTakeSearchesAfterThePreviousMatch) {
    SerialMatch serial;
    feed(serial, "Led 1 On!\r\nLed 2 On!\r\n");
    SerialMatch::Awaited one{.text = "Led 1"}, two{.text = "Led 2"}, again{.text = "Led 1"};
    EXPECT_TRUE(serial.take(two));
    EXPECT_FALSE(serial.take(one)) << "before the cursor";
    EXPECT_EQ(serial.since_cursor(100), " On!\r\n");
    feed(serial, "Led 1 On!");
    EXPECT_TRUE(serial.take(again));
    EXPECT_EQ(serial.since_cursor(100), " On!");
}

TEST(SerialMatch, FindsDecodedTextAndRawBytesAndMovesBothCursors) {
    SerialMatch serial;
    SerialMatch::Awaited chinese{.text = "欢迎"}, zero{.text = std::string("!\r\n\0", 4)}, gb{.text = "\xbb\xb6"};
    feed(serial, "\xbb");
    EXPECT_FALSE(serial.seen(chinese));
    feed(serial, "\xb6\xd3\xad!\r\n");  // 欢迎, split across calls
    EXPECT_TRUE(serial.take(chinese));
    EXPECT_FALSE(serial.take(gb)) << "its bytes are behind the cursor";
    EXPECT_FALSE(serial.seen(zero));
    feed(serial, std::string("\0ab", 3));
    EXPECT_TRUE(serial.take(zero));  // a zero byte, found only in the raw bytes
    EXPECT_EQ(serial.since_cursor(100), "ab");
    EXPECT_EQ(serial.decoded(), "欢迎!\r\nab");
}

TEST(SerialMatch, AskingAfterEveryByteFindsATextThatSpansThem) {
    SerialMatch serial;
    SerialMatch::Awaited awaited{.text = "On!"};
    std::string seen_after;
    for (const char c : std::string("Led 1 On!")) {
        serial.feed(static_cast<std::uint8_t>(c));
        if (serial.seen(awaited)) seen_after += c;
    }
    EXPECT_EQ(seen_after, "!");
}

TEST(SerialMatch, ForgettingAllButTheEndHoldsLittleAndStillFindsEveryMatch) {
    // A watcher of a long run: texts of up to 8 bytes, asked after every byte.
    SerialMatch serial;
    SerialMatch::Awaited raw{.text = std::string("K\r\n\0", 4)}, chinese{.text = "迎!"};
    std::size_t raw_matches = 0, chinese_matches = 0, most_held = 0;
    for (int i = 0; i < 20000; ++i) {
        for (const char c : std::string("\xbb\xb6\xd3\xad!OK\r\n\0", 10)) {  // 欢迎!OK, CR LF, NUL
            serial.feed(static_cast<std::uint8_t>(c));
            serial.forget_all_but(8);
            if (serial.take(raw)) ++raw_matches;
            if (serial.take(chinese)) ++chinese_matches;
            most_held = std::max(most_held, serial.raw().size() + serial.decoded().size());
        }
    }
    EXPECT_EQ(raw_matches, 20000u);
    EXPECT_EQ(chinese_matches, 20000u);
    EXPECT_LE(most_held, 2 * (2 * 8 + 3));  // twice what it keeps of each, a character more
    EXPECT_TRUE(serial.last(100).ends_with("迎!OK\r\n")) << serial.last(100);
}

TEST(SerialMatch, APatternMatchesWithinALineAsSoonAsItsTextHasCome) {
    SerialMatch serial;
    SerialMatch::Awaited led = SerialMatch::pattern("Led [0-9] On!"), across = SerialMatch::pattern("On!\\r\\nLed");
    feed(serial, "Led 1 On");
    EXPECT_FALSE(serial.seen(led));
    feed(serial, "!");
    EXPECT_TRUE(serial.take(led));  // as the '!' comes, not at the line's end
    feed(serial, "\r\nLed 2 On!\r\n");
    EXPECT_FALSE(serial.seen(across));  // two lines
    SerialMatch::Awaited anchored = SerialMatch::pattern("^Led 2");  // a line's start
    EXPECT_TRUE(serial.take(anchored));
    EXPECT_FALSE(serial.seen(led));  // Led 2's was taken past its start
    feed(serial, "欢迎 Led 3 On!");
    EXPECT_TRUE(serial.take(led));
}

TEST(SerialMatch, APatternInAStreamOfHoursHoldsLittleAndFindsEveryLine) {
    SerialMatch serial;
    SerialMatch::Awaited volts = SerialMatch::pattern("is: [0-9]\\.[0-9]{3} V");
    std::size_t matches = 0, most_held = 0;
    const std::string line = std::string("The ADC converter sampled voltage is: 1.234 V \r\n\0", 49);
    for (int i = 0; i < 5000; ++i) {
        for (const char c : line) {
            serial.feed(static_cast<std::uint8_t>(c));
            serial.forget_all_but(SerialMatch::kMaxPatternLine);
            if (serial.take(volts)) ++matches;
            most_held = std::max(most_held, serial.raw().size() + serial.decoded().size());
        }
    }
    EXPECT_EQ(matches, 5000u);
    EXPECT_LE(most_held, 4 * SerialMatch::kMaxPatternLine);
    // A line without end is searched by its last bytes, each time it grows.
    SerialMatch endless;
    SerialMatch::Awaited tail = SerialMatch::pattern("END");
    for (int i = 0; i < 100'000; ++i) endless.feed('x'), endless.forget_all_but(SerialMatch::kMaxPatternLine);
    feed(endless, "END");
    EXPECT_TRUE(endless.seen(tail));
}

TEST(SerialMatch, ShowsTheEndOfALongCaptureWithoutSplittingACharacter) {
    SerialMatch serial;
    feed(serial, "0123456789\xbb\xb6xy");  // ...欢xy
    EXPECT_EQ(serial.last(5), "...欢xy");  // 欢 is three bytes in UTF-8
    EXPECT_EQ(serial.last(4), "...xy");
    EXPECT_EQ(quote_text(std::string("a\"\\\r\n\t\0\x1b", 8)), "\"a\\\"\\\\\\r\\n\\t\\0\\x1b\"");
}

}  // namespace serial_match_test
}  // namespace vboard::cli
