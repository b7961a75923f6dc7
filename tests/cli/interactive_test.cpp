/*
 * Checks the parts of the interactive run that need no terminal: bytes decoded to commands, the
 * analog input's steps, and the status line's text for a given state and width. A KeyDecoder keeps
 * state from one decode to the next, both the mode and an escape sequence not yet ended, so the
 * order of calls within a test matters and each test has its own decoder. The other functions are
 * checked by their arguments alone: a voltage and a step in millivolts, or a StatusView and a
 * column count.
 */
#include "vboard/terminal/terminal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vboard::cli {
namespace interactive_test {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(KeyDecoder, MapsEachKeyToItsCommand) {
    KeyDecoder keys;
    // Nine bytes but eight commands: 'x' is bound to nothing and is dropped without disturbing the
    // keys around it.
    EXPECT_THAT(keys.decode(" k+-][qx\x03"),
                ElementsAre(KeyCommand{Command::TapKey}, KeyCommand{Command::ToggleKey},
                            KeyCommand{Command::AdcStep, 10}, KeyCommand{Command::AdcStep, -10},
                            KeyCommand{Command::AdcStep, 100}, KeyCommand{Command::AdcStep, -100},
                            KeyCommand{Command::Quit}, KeyCommand{Command::Interrupt}));
}

TEST(KeyDecoder, SkipsArrowAndFunctionKeysEvenWhenSplit) {
    KeyDecoder keys;
    EXPECT_THAT(keys.decode("\x1b[A\x1b[1;5D\x1bOP"), IsEmpty());  // up, Ctrl-left, F1
    // One sequence in three pieces: the decoder must remember the escape, then "[15", until '~'
    // ends it. Only the '[' after that is a key, 100 mV down; a decoder that forgot would already
    // step at "[15".
    EXPECT_THAT(keys.decode("\x1b"), IsEmpty());
    EXPECT_THAT(keys.decode("[15"), IsEmpty());
    EXPECT_THAT(keys.decode("~["), ElementsAre(KeyCommand{Command::AdcStep, -100}));
}

// Ctrl-A switches to typing into UART0 and back, as a terminal program's
// escape key does; while typing, every byte is for the UART but Ctrl-C.
TEST(KeyDecoder, CtrlASwitchesToTypingWhereEveryKeyButCtrlCGoesToUart0) {
    KeyDecoder keys;
    EXPECT_THAT(keys.decode("k\x01"), ElementsAre(KeyCommand{Command::ToggleKey}, KeyCommand{Command::ToggleTyping}));
    EXPECT_TRUE(keys.typing());
    // While typing, a run of bytes comes out as one Type command, and the arrow key's sequence
    // goes through whole instead of being skipped.
    EXPECT_THAT(keys.decode("q k+\r\x1b[A"), ElementsAre(KeyCommand{Command::Type, 0, "q k+\r\x1b[A"}));
    // The literal is split since "\x03b" would read as a single hex escape. Ctrl-C first hands
    // over the 'a' before it, and leaves typing on, so 'b' is still text; Ctrl-A takes effect
    // within the call, so the space after it is a tap.
    EXPECT_THAT(keys.decode("a\x03" "b\x01 "),
                ElementsAre(KeyCommand{Command::Type, 0, "a"}, KeyCommand{Command::Interrupt},
                            KeyCommand{Command::Type, 0, "b"}, KeyCommand{Command::ToggleTyping},
                            KeyCommand{Command::TapKey}));
    EXPECT_FALSE(keys.typing());
}

TEST(SteppedVolts, MovesInWholeMillivoltsWithinTheRange) {
    EXPECT_EQ(stepped_volts(1.65, 10), 1.66);
    // 1000.4 mV counts as 1000 before the step, giving 900. The comparisons are exact, so no
    // rounding error may be left in the volts.
    EXPECT_EQ(stepped_volts(1.0004, -100), 0.9);
    EXPECT_EQ(stepped_volts(3.25, 100), 3.3);
    EXPECT_EQ(stepped_volts(0.005, -10), 0.0);
    // The start is limited to 3.3 V before the step: limiting only the result would turn 4.99 V
    // into 3.3.
    EXPECT_EQ(stepped_volts(5.0, -10), 3.29);  // from above the range, back into it
    EXPECT_EQ(stepped_volts(1e20, -10), 3.29);  // far beyond what a long holds in millivolts
    EXPECT_EQ(stepped_volts(1e20, 10), 3.3);
}

TEST(StatusLine, ShowsTheLedsKeyAnalogInputDacAndTime) {
    const std::string line = status_line({.leds = {true, true, true, false, false, false, false, true},
                                          .key_down = true,
                                          .adc_volts = 1.65,
                                          .dac_mv = 1650.39,
                                          .t_ns = 12'345'678'901});
    EXPECT_THAT(line, HasSubstr("LED \u25CF\u25CF\u25CF\u25CB\u25CB\u25CB\u25CB\u25CF"));
    EXPECT_THAT(line, HasSubstr("key DOWN"));
    EXPECT_THAT(line, HasSubstr("ADC 1.650 V"));
    EXPECT_THAT(line, HasSubstr("DAC 1650.4 mV"));
    // Time is cut to milliseconds, not rounded: 12.3456 s would otherwise show as 12.346.
    EXPECT_THAT(line, HasSubstr("t 12.345 s"));
    EXPECT_THAT(line, HasSubstr("q quit"));
}

TEST(StatusLine, ShowsAnLedThatPwmDrivesByTheShareOfTheTimeItIsLit) {
    // Where there is a duty, it picks the circle; std::nullopt leaves it to the LED's own state.
    const std::string line =
        status_line({.leds = {true, false, false, true, true, true, true, false},
                     .led_duties = {std::nullopt, std::nullopt, std::nullopt, 0.25, 0.5, 0.75, 1.0, 0.0},
                     .dac_mv = std::nullopt});
    // Steady, then PWM at 25 %, 50 %, 75 %, always on and never on.
    EXPECT_THAT(line, HasSubstr("LED \u25CF\u25CB\u25CB\u25D4\u25D1\u25D5\u25CF\u25CB"));
}

TEST(StatusLine, ShowsTheKeyUpAndTheDacOff) {
    const std::string line = status_line({.key_down = false, .adc_volts = 0, .dac_mv = std::nullopt});
    EXPECT_THAT(line, HasSubstr("LED \u25CB\u25CB\u25CB\u25CB\u25CB\u25CB\u25CB\u25CB"));
    EXPECT_THAT(line, HasSubstr("key up"));
    EXPECT_THAT(line, HasSubstr("ADC 0.000 V"));
    EXPECT_THAT(line, HasSubstr("DAC off"));
}

TEST(StatusLine, FitsFromSixtyColumnsShorteningTheHintsFirst) {
    // Long values for every field: the time is 86399.999 s, and nine waiting taps add "+9".
    const StatusView busy{.leds = {true, true, true, true, true, true, true, true},
                          .key_down = true,
                          .adc_volts = 3.3,
                          .dac_mv = 3299.9,
                          .t_ns = 86'399'999'000'000,
                          .taps_waiting = 9};
    StatusView held = busy;
    held.debugger = "GDB holds the core";
    for (const StatusView& view : {busy, held}) {
        std::size_t last = SIZE_MAX;
        // Going down from the widest lets each line be compared with the one a column wider;
        // SIZE_MAX lets the first pass.
        for (unsigned columns = 200; columns >= 60; --columns) {
            const std::string line = status_line(view, columns);
            SCOPED_TRACE(std::to_string(columns) + ": " + line);
            // Columns, not bytes: each circle is three bytes in UTF-8.
            ASSERT_LE(display_width(line), columns);
            EXPECT_THAT(line, HasSubstr("LED \u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF  key DOWN +9  ADC 3.300 V"));
            if (!view.debugger.empty()) {
                EXPECT_THAT(line, HasSubstr("  GDB"));
            }
            // Narrower never shows more; the hints go before the time and the DAC.
            EXPECT_LE(display_width(line), last);
            last = display_width(line);
            // "| " opens the hints, so it must be gone once the DAC or the time is.
            if (line.find("DAC") == std::string::npos || line.find(" t ") == std::string::npos) {
                EXPECT_EQ(line.find("| "), std::string::npos);
            }
        }
    }
    EXPECT_THAT(status_line(busy, 200), HasSubstr("| space tap  k hold  +/- 10 mV  ]/[ 100 mV  ^A type  q quit"));
    // At 80 columns, a usual line keeps short hints.
    EXPECT_THAT(status_line({.adc_volts = 1.65, .dac_mv = std::nullopt, .t_ns = 12'345'000'000}, 80),
                HasSubstr("DAC off  t 12.345 s  | spc k +-][ ^A q"));
    EXPECT_THAT(status_line(held, 60), HasSubstr("GDB holds the core"));
    // Typing into UART0 shows at any width, its hints instead of the keys'.
    StatusView typing = busy;
    typing.typing = true;
    for (unsigned columns : {200u, 80u, 60u}) {
        EXPECT_THAT(status_line(typing, columns), HasSubstr("key DOWN +9  ADC 3.300 V  typing to UART0")) << columns;
        EXPECT_LE(display_width(status_line(typing, columns)), columns);
    }
    EXPECT_THAT(status_line(typing, 200), HasSubstr("| ^A back to the board's keys  ^C end"));
    // Zero columns sets no limit, so the line is as full as at 200.
    EXPECT_EQ(status_line(busy, 0), status_line(busy, 200));
}

}  // namespace interactive_test
}  // namespace vboard::cli
