// The shape of a transmitted frame, as a waveform draws TXD: start bit, data
// bits LSB first, the parity bit LCR asks for, and the bit time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip/uart_model.h"

namespace vboard {
namespace uart_frame_shape_test {

struct ShapeCase {
    const char* name;
    std::uint8_t lcr;
    std::uint8_t byte;
    std::vector<bool> bits;
};

class UartFrameShape : public ::testing::TestWithParam<ShapeCase> {
protected:
    Clock clock;
    Diagnostics diag;
    SystemControl sc{clock, diag};
    PinConnect pincon;
    Uart uart{0, clock, diag, sc, pincon, [](unsigned, std::uint8_t, Cycles) {}};
};

TEST_P(UartFrameShape, BitsFollowLcr) {
    const ShapeCase& c = GetParam();
    ASSERT_TRUE(uart.write(0x0C, 1, 0x80));
    ASSERT_TRUE(uart.write(0x00, 1, 59));  // DLL
    ASSERT_TRUE(uart.write(0x0C, 1, c.lcr));
    const Uart::FrameShape shape = uart.frame_shape(c.byte);
    EXPECT_EQ(shape.bits, c.bits);
    EXPECT_DOUBLE_EQ(shape.bit_cycles, 16.0 * 59 * 4);  // PCLK = core / 4
}

constexpr bool O = false, I = true;
INSTANTIATE_TEST_SUITE_P(
    Formats, UartFrameShape,
    ::testing::Values(ShapeCase{"EightN1", 0x03, 0x41, {O, I, O, O, O, O, O, I, O}},
                      ShapeCase{"SevenOddParity", 0x0A, 0x03, {O, I, I, O, O, O, O, O, I}},
                      ShapeCase{"SevenEvenParity", 0x1A, 0x03, {O, I, I, O, O, O, O, O, O}},
                      ShapeCase{"FiveForcedOne", 0x28, 0x00, {O, O, O, O, O, O, I}},
                      ShapeCase{"FiveForcedZero", 0x38, 0x1F, {O, I, I, I, I, I, O}}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

}  // namespace uart_frame_shape_test
}  // namespace vboard
