// The chip's signals, through the core as the firmware makes them: a pin's
// function chosen in PINCON reaches GPIO (and the LEDs), the UART, the ADC and
// the DAC; a peripheral clock chosen in the SC re-times the UART and the ADC.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "board.h"
#include "images.h"

namespace vboard {
namespace signals_test {

constexpr std::uint32_t kPinSel0 = 0x4002'C000, kPinSel1 = 0x4002'C004, kPinSel3 = 0x4002'C00C;
constexpr std::uint32_t kFio1Dir = 0x2009'C020, kFio1Set = 0x2009'C038;
constexpr std::uint32_t kU0Thr = 0x4000'C000, kU0Dll = 0x4000'C000, kU0Fcr = 0x4000'C008,
                        kU0Lcr = 0x4000'C00C;
constexpr std::uint32_t kAdcr = 0x4003'4000, kAdgdr = 0x4003'4004;
constexpr std::uint32_t kDacr = 0x4008'C000;
constexpr std::uint32_t kPconp = 0x400F'C0C4, kPclkSel0 = 0x400F'C1A8;
constexpr std::uint32_t kPconpReset = 0x0428'87DE, kPconpAdc = 1u << 12;

class Signals : public ::testing::Test {
protected:
    void SetUp() override {
        board.set_event_observer([this](const BoardEvent& e) { events.push_back(e); });
        board.load(testing::test_image("poke"));
        ASSERT_EQ(board.run_to("idle", 10'000), Stop::Breakpoint);
    }
    void poke(std::uint32_t address, std::uint32_t value) {
        const CallResult r = board.call("poke", {address, value}, 10'000);
        ASSERT_TRUE(r.ok) << r.error;
    }
    std::uint32_t peek(std::uint32_t address) {
        const CallResult r = board.call("peek", {address}, 10'000);
        EXPECT_TRUE(r.ok) << r.error;
        return r.value;
    }
    std::vector<BoardEvent> of(BoardEvent::Kind kind) const {
        std::vector<BoardEvent> out;
        for (const BoardEvent& e : events)
            if (e.kind == kind) out.push_back(e);
        return out;
    }
    // UART0 at 8N1 with DLL 1 and its FIFO on, TXD0 on P0.2 as `txd` says.
    void uart_ready(bool txd) {
        poke(kPinSel0, txd ? 1u << 4 : 0);
        poke(kU0Lcr, 0x83);
        poke(kU0Dll, 1);
        poke(kU0Lcr, 0x03);
        poke(kU0Fcr, 0x01);
    }
    // Host cycles from the start of a conversion until a poll sees it done.
    Cycles conversion() {
        const Cycles t0 = board.clock().now();
        poke(kAdcr, 1u << 2 | 1u << 21 | 1u << 24);  // AD0.2, CLKDIV 0, PDN, START
        EXPECT_NE(peek(kAdgdr) & 1u << 31, 0u);
        return board.clock().now() - t0;
    }

    Board board;
    std::vector<BoardEvent> events;
};

TEST_F(Signals, PinFunctionReachesGpioAndTheLeds) {
    poke(kFio1Set, 1u << 28);
    poke(kFio1Dir, 1u << 28);
    ASSERT_TRUE(board.led(1));
    events.clear();
    poke(kPinSel3, 1u << 24);  // P1.28 to function 1: GPIO no longer drives it
    EXPECT_FALSE(board.led(1));
    poke(kPinSel3, 0);
    const auto leds = of(BoardEvent::Kind::Led);
    ASSERT_EQ(leds.size(), 2u);
    EXPECT_FALSE(leds[0].on);
    EXPECT_TRUE(leds[1].on);
    EXPECT_EQ(leds[1].led, 1u);
}

TEST_F(Signals, PinFunctionReachesTheDac) {
    poke(kDacr, 512u << 6);  // half scale, while P0.26 is GPIO
    EXPECT_EQ(board.dac_mv(), std::nullopt);
    poke(kPinSel1, 2u << 20);  // P0.26 AOUT
    EXPECT_EQ(board.dac_mv(), 1650.0);
    poke(kPinSel1, 0);
    const auto dac = of(BoardEvent::Kind::Dac);
    ASSERT_EQ(dac.size(), 2u);
    EXPECT_EQ(dac[0].mv, 1650.0);
    EXPECT_EQ(dac[1].mv, std::nullopt);
}

TEST_F(Signals, PinFunctionReachesTheUart) {
    uart_ready(false);
    poke(kU0Thr, 'A');  // P0.2 is GPIO: the byte does not reach the pin
    poke(kPinSel0, 1u << 4);
    poke(kU0Thr, 'B');
    board.run_for_ns(1'000'000);
    EXPECT_EQ(board.serial_text(0), "B");
}

TEST_F(Signals, PinFunctionReachesTheAdc) {
    poke(kPconp, kPconpReset | kPconpAdc);
    board.set_adc_volts(1.65);
    conversion();
    EXPECT_EQ(peek(kAdgdr) >> 4 & 0xFFF, 0u) << "P0.25 is GPIO: AD0.2 sees nothing";
    poke(kPinSel1, 1u << 18);  // P0.25 AD0.2
    conversion();
    EXPECT_EQ(peek(kAdgdr) >> 4 & 0xFFF, Adc::code_for(1.65));
}

TEST_F(Signals, PeripheralClockRetimesTheUart) {
    uart_ready(true);
    poke(kU0Thr, 'A');
    poke(kU0Thr, 'B');
    poke(kPclkSel0, 1u << 6);  // UART0 at the core clock, four times as fast
    board.run_for_ns(1'000'000);
    poke(kU0Thr, 'C');
    poke(kU0Thr, 'D');
    board.run_for_ns(1'000'000);
    const auto& s = board.serial();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[1].start - s[0].start, 10u * 16 * 4);
    EXPECT_EQ(s[3].start - s[2].start, 10u * 16 * 1);
}

TEST_F(Signals, PeripheralClockRetimesTheAdc) {
    poke(kPconp, kPconpReset | kPconpAdc);
    const Cycles at_quarter = conversion();
    poke(kPclkSel0, 1u << 24);  // ADC at the core clock
    const Cycles at_full = conversion();
    EXPECT_EQ(at_quarter - at_full, 65u * (4 - 1));
}

}  // namespace signals_test
}  // namespace vboard
