// SerialMatch: texts found in UART0's stream, decoded or raw, each search
// after the end of the previous match.
#include <gtest/gtest.h>

#include <string>

#include "vboard/outputs/serial_match.h"

namespace vboard::cli {
namespace {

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

TEST(SerialMatch, ShowsTheEndOfALongCaptureWithoutSplittingACharacter) {
    SerialMatch serial;
    feed(serial, "0123456789\xbb\xb6xy");  // ...欢xy
    EXPECT_EQ(serial.last(5), "...欢xy");  // 欢 is three bytes in UTF-8
    EXPECT_EQ(serial.last(4), "...xy");
    EXPECT_EQ(quote_text(std::string("a\"\\\r\n\t\0\x1b", 8)), "\"a\\\"\\\\\\r\\n\\t\\0\\x1b\"");
}

}  // namespace
}  // namespace vboard::cli
