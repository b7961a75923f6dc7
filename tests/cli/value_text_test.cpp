/*
 * Checks the conversions between text and values of time and voltage. parse_time_ns must give
 * exact nanoseconds or throw BadValue with a message that tells the reason, and parse_volts takes
 * plain non-negative numbers only. In the other direction, format_seconds cuts to milliseconds
 * while format_duration keeps every digit.
 */
#include "vboard/command_line/value_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_name.h"

namespace vboard::cli {
namespace value_text_test {

using ::testing::HasSubstr;

struct TimeCase {
    const char* text;
    std::uint64_t ns;
};

class TimeText : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeText, ReadsToTheNanosecond) { EXPECT_EQ(parse_time_ns(GetParam().text), GetParam().ns); }

// A number without a unit is in seconds, so "3" is 3'000'000'000 ns. A fraction is fine while it
// comes to whole nanoseconds: "2.50us" is 2500, and "1.0ns" is 1 although "1.5ns" is refused. The
// largest value accepted is UINT64_MAX itself.
INSTANTIATE_TEST_SUITE_P(Units, TimeText,
                         ::testing::Values(TimeCase{"500ms", 500'000'000}, TimeCase{"2s", 2'000'000'000},
                                           TimeCase{"150us", 150'000}, TimeCase{"1.5ms", 1'500'000},
                                           TimeCase{"100ns", 100}, TimeCase{"3", 3'000'000'000},
                                           TimeCase{"0", 0}, TimeCase{"0.000000001s", 1},
                                           TimeCase{"2.50us", 2'500}, TimeCase{"1.0ns", 1},
                                           TimeCase{"18446744073709551615ns", UINT64_MAX},
                                           TimeCase{"1h", 3'600'000'000'000}, TimeCase{"0.5h", 1'800'000'000'000},
                                           TimeCase{"59min", 3'540'000'000'000}, TimeCase{"1.5min", 90'000'000'000}),
                         vboard::testing::NameFrom<&TimeCase::text>());

struct BadCase {
    const char* text;
    // Only a part of the message, so the rest of its wording may change without breaking the test.
    const char* fragment;
};

class BadTimeText : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadTimeText, IsRefusedSayingWhy) {
    try {
        parse_time_ns(GetParam().text);
        // Reached only when nothing was thrown. An exception of another type passes the catch
        // below and fails the test as well.
        FAIL() << "accepted \"" << GetParam().text << "\"";
    } catch (const BadValue& e) {
        EXPECT_THAT(e.what(), HasSubstr(GetParam().fragment));
    }
}

// The "too long" cases lie just past 64 bits: 18446744073709551616 is UINT64_MAX + 1, and 5124096h
// is about 1.84467456e19 ns against a limit of about 1.84467441e19. A tenth of a nanosecond is
// refused, not rounded to 0.
INSTANTIATE_TEST_SUITE_P(
    Refused, BadTimeText,
    ::testing::Values(BadCase{"", "is not a time"}, BadCase{"ms", "is not a time"},
                      BadCase{"-1s", "is not a time"}, BadCase{"1.s", "is not a time"},
                      BadCase{".5s", "is not a time"}, BadCase{"1.2.3s", "is not a time"},
                      BadCase{"5m", "is not a time"}, BadCase{"5 ms", "is not a time"},
                      BadCase{"1e3ms", "is not a time"}, BadCase{"soon", "is not a time"},
                      BadCase{"1.5ns", "finer than a nanosecond"},
                      BadCase{"0.0000000001s", "finer than a nanosecond"},
                      BadCase{"18446744073709551616ns", "too long"}, BadCase{"18446744074s", "too long"},
                      BadCase{"2.5m", "m could be minutes or milliseconds (write min or ms)"},
                      BadCase{"1 h", "is not a time"}, BadCase{"5124096h", "too long"}),
    vboard::testing::NameFrom<&BadCase::text>());

TEST(Volts, ReadsPlainNumbers) {
    EXPECT_DOUBLE_EQ(parse_volts("1.65"), 1.65);
    EXPECT_DOUBLE_EQ(parse_volts("0"), 0.0);
    EXPECT_DOUBLE_EQ(parse_volts("3.3"), 3.3);
}

TEST(Volts, RefusesWhatIsNoVoltage) {
    // Number parsers such as strtod accept "nan" and "inf" and stop quietly at trailing text, so
    // these cases need refusals of their own.
    for (const char* text : {"", "abc", "1.2V", "1.2 ", "nan", "inf", "-inf"})
        EXPECT_THROW(parse_volts(text), BadValue) << '"' << text << '"';
    EXPECT_THAT([] { parse_volts("-0.1"); }, ::testing::ThrowsMessage<BadValue>(HasSubstr("negative")));
}

TEST(Seconds, ShowsMillisecondsWithoutRounding) {
    EXPECT_EQ(format_seconds(0), "0.000 s");
    // Rounding would show 1.235 s here, a moment not yet reached.
    EXPECT_EQ(format_seconds(1'234'999'999), "1.234 s");
    EXPECT_EQ(format_seconds(62'005'000'000), "62.005 s");
}

TEST(Duration, TakesTheLargestUnitAndShowsItExactly) {
    EXPECT_EQ(format_duration(2'000'000'000), "2 s");
    EXPECT_EQ(format_duration(1'500'000'000), "1.5 s");
    EXPECT_EQ(format_duration(250'000'000), "250 ms");
    // All nine decimals are kept, whereas 1.5 s above drops its trailing zeros.
    EXPECT_EQ(format_duration(1'000'000'125), "1.000000125 s");
    EXPECT_EQ(format_duration(40'000), "40 us");
    EXPECT_EQ(format_duration(7), "7 ns");
    EXPECT_EQ(format_duration(0), "0 ns");
}

}  // namespace value_text_test
}  // namespace vboard::cli
