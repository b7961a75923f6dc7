/*
 * Checks the conversion of a GB2312 byte stream to UTF-8 as it arrives in pieces. feed() returns
 * the text complete so far and holds back a lone lead byte; finish() gives out what is still held,
 * so it comes after the last feed().
 */
#include "vboard/outputs/console_text.h"

#include <gtest/gtest.h>

namespace vboard::cli {
namespace console_text_test {

using namespace std::string_literals;

// 你好 in GB2312, and in UTF-8.
constexpr std::string_view kNihaoGb = "\xC4\xE3\xBA\xC3";
constexpr std::string_view kNihaoUtf8 = "\xE4\xBD\xA0\xE5\xA5\xBD";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string whole(std::string_view bytes) {
    ConsoleText text;
    // A statement of its own: within one + expression, finish() could be evaluated before feed().
    std::string out = text.feed(bytes);
    return out + text.finish();
}

TEST(ConsoleText, ConvertsGb2312AndKeepsAscii) {
    EXPECT_EQ(whole("Hi " + std::string(kNihaoGb) + "\r\n"), "Hi " + std::string(kNihaoUtf8) + "\r\n");
}

TEST(ConsoleText, HoldsALeadByteUntilItsPartnerComes) {
    ConsoleText text;
    EXPECT_EQ(text.feed("a\xC4"), "a");
    EXPECT_EQ(text.feed("\xE3"), "\xE4\xBD\xA0");
    EXPECT_EQ(text.finish(), "");
}

TEST(ConsoleText, ByteByByteGivesTheSameTextAsAllAtOnce) {
    // The s suffix keeps the two zero bytes, where a plain literal would end. The final lead byte
    // leaves something for finish().
    const std::string bytes = "V=1.650 " + std::string(kNihaoGb) + "\r\n\0\0x\x80y"s + "\xC4";
    ConsoleText text;
    std::string piecewise;
    for (char c : bytes) piecewise += text.feed(std::string_view(&c, 1));
    piecewise += text.finish();
    EXPECT_EQ(piecewise, whole(bytes));
}

TEST(ConsoleText, LeavesOutZeroBytes) {
    EXPECT_EQ(whole("ready\r\n\0\0"s), "ready\r\n");
}

TEST(ConsoleText, ShowsAnInvalidByteAsReplacementAndGoesOn) {
    EXPECT_EQ(whole("a\x80z"), "a" + std::string(kReplacement) + "z");
    // A lead byte whose second byte cannot follow it: the second is kept.
    EXPECT_EQ(whole("\xC4" "A"), std::string(kReplacement) + "A");
}

TEST(ConsoleText, ALeadByteLeftAtTheEndIsShown) {
    ConsoleText text;
    EXPECT_EQ(text.feed("ok\xC4"), "ok");
    EXPECT_EQ(text.finish(), kReplacement);
}

}  // namespace console_text_test
}  // namespace vboard::cli
