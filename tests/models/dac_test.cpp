/*
 * Drives a Dac model through its registers and the pin selection, and checks the voltage it puts
 * on the pin. That voltage can be asked for with output_mv() or heard through the callback, which
 * the fixture records together with the time it came. A pin selection is written to PinConnect
 * first and the Dac is then told by pins_changed(), so tests that touch a pin's function make both
 * calls.
 */
#include "chip/dac_model.h"

#include <gtest/gtest.h>

#include <vector>

namespace vboard {
namespace dac_test {

constexpr std::uint32_t kDacr = 0x00, kDacCtrl = 0x04, kDacCntVal = 0x08;
constexpr std::uint32_t kPinSel1 = 0x04, kAout = 0x00200000;  // P0.26 function 2

// An empty mv stands for a pin that no longer carries the DAC's voltage, as after select_aout(0).
// It is distinct from 0.0, which is a driven zero.
struct Output {
    std::optional<double> mv;
    Cycles when;
    bool operator==(const Output&) const = default;
};

class DacTest : public ::testing::Test {
protected:
    std::uint32_t rd(std::uint32_t offset) { return dac.read(offset, 4).value(); }
    void wr(std::uint32_t offset, std::uint32_t value) { ASSERT_TRUE(dac.write(offset, 4, value)); }
    // Writes the whole of PINSEL1, so passing 0 puts P0.26 back to function 0.
    void select_aout(std::uint32_t pinsel1 = kAout) {
        pincon.write(kPinSel1, 4, pinsel1);
        dac.pins_changed();
    }

    Clock clock;
    Diagnostics diag;
    PinConnect pincon;
    std::vector<Output> outputs;
    // Declared last because members are built in order: the Dac takes the clock, diagnostics and
    // pin connect, and its callback appends to outputs.
    Dac dac{clock, diag, pincon, [this](std::optional<double> mv, Cycles when) {
                outputs.push_back({mv, when});
            }};
};

TEST_F(DacTest, AtResetThePinCarriesNoDacVoltage) {
    EXPECT_EQ(rd(kDacr), 0u);
    EXPECT_EQ(dac.output_mv(), std::nullopt);
}

TEST_F(DacTest, ValueReachesThePinOnlyOnceAoutIsSelected) {
    // VALUE is bits 15:6: 0x18000 gives 512, and 512 * 3300 / 1024 = 1650 mV.
    wr(kDacr, 0x00018000);  // DacOut(1650)
    EXPECT_TRUE(outputs.empty());
    EXPECT_EQ(dac.output_mv(), std::nullopt);
    clock.advance_to(300);
    select_aout();
    EXPECT_EQ(outputs, (std::vector<Output>{{1650.0, 300}}));
    clock.advance_to(400);
    select_aout(0);
    EXPECT_EQ(outputs.back(), (Output{std::nullopt, 400}));
}

TEST_F(DacTest, OutputIsValueTimes3300Over1024) {
    select_aout();
    // The words the firmware's DacOut writes, reserved bits 5:0 included.
    const std::pair<std::uint32_t, double> cases[] = {
        {0x00010000, 0.0},                   // DacOut(0)
        {0x00010013, 0.0},                   // DacOut(1): VALUE 0
        {0x0001004F, 3300.0 / 1024},         // DacOut(4): VALUE 1
        {0x00014D93, 310 * 3300.0 / 1024},   // DacOut(1000): 999.02 mV
        {0x00018000, 1650.0},                // DacOut(1650): half scale
        {0x0001FFEC, 1023 * 3300.0 / 1024},  // DacOut(3299): 3296.78 mV
    };
    // For 0x00014D93, bits 15:6 are 310. The read-back expects the whole word, so the low six bits
    // are stored although they do not affect the voltage.
    for (auto [word, mv] : cases) {
        wr(kDacr, word);
        EXPECT_DOUBLE_EQ(dac.output_mv().value(), mv) << std::hex << word;
        EXPECT_EQ(rd(kDacr), word);
    }
}

TEST_F(DacTest, SinkHearsChangesOnly) {
    select_aout();  // 0 mV appears on the pin
    wr(kDacr, 0x00018000);
    wr(kDacr, 0x00018000);
    wr(kDacr, 0x0001803F);  // reserved bits only: same voltage
    pincon.write(0x00, 4, 0x50);
    dac.pins_changed();  // another pin's function: same voltage
    EXPECT_EQ(outputs, (std::vector<Output>{{0.0, 0}, {1650.0, 0}}));
}

TEST_F(DacTest, TimerAndDmaAreStoredButNotModelled) {
    // The counter value keeps its low 16 bits, so 0x12345 reads back as 0x2345.
    wr(kDacCntVal, 0x12345);
    EXPECT_EQ(rd(kDacCntVal), 0x2345u);
    wr(kDacCtrl, 0x1);
    // Must come before the write of 0x4, which does leave a message.
    EXPECT_TRUE(diag.messages().empty());
    wr(kDacCtrl, 0x4);
    EXPECT_EQ(rd(kDacCtrl), 0x4u);
    EXPECT_TRUE(diag.contains("dac: not modelled: double buffering, update timer and DMA"));
}

TEST_F(DacTest, AccessesTheChipDoesNotDefine) {
    EXPECT_FALSE(dac.read(0x0C, 4));
    EXPECT_FALSE(dac.read(kDacr, 2));
    EXPECT_FALSE(dac.write(kDacr, 1, 0xFF));
}

}  // namespace dac_test
}  // namespace vboard
