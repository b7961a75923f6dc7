#include "vboard/interactive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vboard::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(KeyDecoder, MapsEachKeyToItsCommand) {
    KeyDecoder keys;
    EXPECT_THAT(keys.decode(" k+-][qx\x03"),
                ElementsAre(KeyCommand{Command::TapKey}, KeyCommand{Command::ToggleKey},
                            KeyCommand{Command::AdcStep, 10}, KeyCommand{Command::AdcStep, -10},
                            KeyCommand{Command::AdcStep, 100}, KeyCommand{Command::AdcStep, -100},
                            KeyCommand{Command::Quit}, KeyCommand{Command::Quit}));
}

TEST(KeyDecoder, SkipsArrowAndFunctionKeysEvenWhenSplit) {
    KeyDecoder keys;
    EXPECT_THAT(keys.decode("\x1b[A\x1b[1;5D\x1bOP"), IsEmpty());  // up, Ctrl-left, F1
    EXPECT_THAT(keys.decode("\x1b"), IsEmpty());
    EXPECT_THAT(keys.decode("[15"), IsEmpty());
    EXPECT_THAT(keys.decode("~["), ElementsAre(KeyCommand{Command::AdcStep, -100}));
}

TEST(SteppedVolts, MovesInWholeMillivoltsWithinTheRange) {
    EXPECT_EQ(stepped_volts(1.65, 10), 1.66);
    EXPECT_EQ(stepped_volts(1.0004, -100), 0.9);
    EXPECT_EQ(stepped_volts(3.25, 100), 3.3);
    EXPECT_EQ(stepped_volts(0.005, -10), 0.0);
    EXPECT_EQ(stepped_volts(5.0, -10), 3.29);  // from above the range (--adc 5), back into it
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
    EXPECT_THAT(line, HasSubstr("t 12.345 s"));
    EXPECT_THAT(line, HasSubstr("q quit"));
}

TEST(StatusLine, ShowsTheKeyUpAndTheDacOff) {
    const std::string line = status_line({.key_down = false, .adc_volts = 0, .dac_mv = std::nullopt});
    EXPECT_THAT(line, HasSubstr("LED \u25CB\u25CB\u25CB\u25CB\u25CB\u25CB\u25CB\u25CB"));
    EXPECT_THAT(line, HasSubstr("key up"));
    EXPECT_THAT(line, HasSubstr("ADC 0.000 V"));
    EXPECT_THAT(line, HasSubstr("DAC off"));
}

}  // namespace
}  // namespace vboard::cli
