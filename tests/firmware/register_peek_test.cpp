// A debugger's view of the peripheral registers while the firmware runs:
// each read goes through the models' side-effect-free peek, so that looking
// pops no FIFO and clears no flag, and the firmware goes on as if nobody had.
#include <gtest/gtest.h>

#include <array>

#include "firmware_board.h"

namespace vboard::testing {
namespace register_peek_test {

using RegisterPeek = FirmwareBoard;

std::uint32_t word(const std::array<std::uint8_t, 4>& b) {
    return b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t{b[3]} << 24;
}

TEST_F(RegisterPeek, PopsNoFifoAndClearsNoFlag) {
    boot();
    const std::uint8_t sent[] = {'A', 'B'};
    board.serial_receive(0, sent);
    ASSERT_EQ(board.run_for_ns(5 * kMs), Stop::Limit);

    std::array<std::uint8_t, 4> rbr{}, lsr{}, ctrl{};
    for (int look = 0; look < 2; ++look) {
        ASSERT_EQ(board.peek_registers(0x4000'C000, rbr), std::nullopt);   // UART0 RBR
        EXPECT_EQ(word(rbr), 'A') << "look " << look;
        ASSERT_EQ(board.peek_registers(0x4000'C014, lsr), std::nullopt);   // UART0 LSR
        EXPECT_EQ(word(lsr) & 1, 1u) << "DR, look " << look;
        ASSERT_EQ(board.peek_registers(0xE000'E010, ctrl), std::nullopt);  // SysTick CTRL
        EXPECT_EQ(word(ctrl), 0x0001'0007u) << "COUNTFLAG, ENABLE, TICKINT, CLKSOURCE, look " << look;
    }
    EXPECT_EQ(board.uart(0).read(0x00, 1), 'A');  // the firmware's own read has the byte still
    EXPECT_EQ(board.uart(0).read(0x00, 1), 'B');
}

TEST_F(RegisterPeek, ReadsSpansAndBytesOfRegistersAndSaysWhatItCannot) {
    boot();
    std::array<std::uint8_t, 6> span{};
    ASSERT_EQ(board.peek_registers(0x400F'C0C2, span), std::nullopt);  // PCON's top half, then PCONP
    // PCONP's reset value 0x042887DE with PCADC (bit 12) set by AdcInit.
    EXPECT_EQ(span, (std::array<std::uint8_t, 6>{0x00, 0x00, 0xDE, 0x97, 0x28, 0x04}));

    std::array<std::uint8_t, 4> out{};
    EXPECT_EQ(board.peek_registers(0x4008'8008, out), "SSP0 (0x40088000) is not modelled");
    EXPECT_EQ(board.peek_registers(0x4001'4000, out), "no peripheral block at 0x40014000");
}

}  // namespace register_peek_test
}  // namespace vboard::testing
