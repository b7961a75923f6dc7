#include "chip/pincon_model.h"

#include <gtest/gtest.h>

namespace vboard {
namespace pincon_test {

TEST(PinConnectTest, ResetIsGpioWithPullUps) {
    PinConnect pincon;
    for (std::uint32_t offset : {0x00u, 0x28u, 0x40u, 0x64u, 0x68u, 0x78u})
        EXPECT_EQ(pincon.read(offset, 4), 0u) << offset;
    EXPECT_EQ(pincon.function(1, 20), 0u);
    EXPECT_EQ(pincon.mode(1, 20), PinConnect::kPullUp);
}

// The pins the board's firmware selects, with the field each lives in.
struct PinCase {
    std::uint32_t offset, value;
    unsigned port, pin, expected;
};

TEST(PinConnectTest, FieldsMapToTheirPins) {
    const PinCase cases[] = {
        {0x00, 0x10, 0, 2, 1},         // PINSEL0 bits 5:4: TXD0 on P0.2
        {0x00, 0x40, 0, 3, 1},         // PINSEL0 bits 7:6: RXD0 on P0.3
        {0x04, 0x00040000, 0, 25, 1},  // PINSEL1 bits 19:18: AD0.2 on P0.25
        {0x04, 0x00200000, 0, 26, 2},  // PINSEL1 bits 21:20: AOUT on P0.26
        {0x10, 0x02, 2, 0, 2},         // PINSEL4 bits 1:0: TXD1 on P2.0
        {0x0C, 0xC0000000, 1, 31, 3},  // PINSEL3 bits 31:30: AD0.5 on P1.31
    };
    for (const auto& c : cases) {
        PinConnect pincon;
        ASSERT_TRUE(pincon.write(c.offset, 4, c.value));
        EXPECT_EQ(pincon.function(c.port, c.pin), c.expected) << "P" << c.port << "." << c.pin;
        EXPECT_EQ(pincon.function(c.port, c.pin ^ 1), 0u)
            << "neighbour of P" << c.port << "." << c.pin;
        EXPECT_EQ(pincon.read(c.offset, 4), c.value);
    }
}

TEST(PinConnectTest, ModesMapToTheirPins) {
    PinConnect pincon;
    ASSERT_TRUE(
        pincon.write(0x4C, 4, 3u << 8 | 2u << 10));  // PINMODE3: P1.20 pull-down, P1.21 none
    ASSERT_TRUE(pincon.write(0x60, 4, 1u << 30));    // PINMODE8: P4.15 repeater
    EXPECT_EQ(pincon.mode(1, 20), PinConnect::kPullDown);
    EXPECT_EQ(pincon.mode(1, 21), PinConnect::kNoPull);
    EXPECT_EQ(pincon.mode(4, 15), PinConnect::kRepeater);
    EXPECT_EQ(pincon.mode(1, 4), PinConnect::kPullUp);
}

TEST(PinConnectTest, AccessesTheChipDoesNotDefine) {
    PinConnect pincon;
    EXPECT_FALSE(pincon.read(0x2C, 4));  // between PINSEL10 and PINMODE0
    EXPECT_FALSE(pincon.read(0x7C, 4));  // after PINMODE_OD4
    EXPECT_FALSE(pincon.read(0x02, 4));
    EXPECT_FALSE(pincon.write(0x04, 1, 0xFF));  // 32-bit registers only
    EXPECT_TRUE(pincon.write(0x78, 4, 0x5));
    EXPECT_EQ(pincon.read(0x78, 4), 0x5u);
}

}  // namespace pincon_test
}  // namespace vboard
