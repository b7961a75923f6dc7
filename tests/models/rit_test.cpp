/*
 * Checks the repetitive interrupt timer by moving a simulated clock and comparing its registers
 * with the event times it predicts. The fixture powers the timer through PCONP before each test,
 * as it is off at reset. at() moves the clock and then syncs, so that a match due by then is
 * recorded in RICTRL. Expected times are counts times 4, the reset PCLK divider.
 */
#include "chip/rit_model.h"

#include <gtest/gtest.h>

namespace vboard {
namespace rit_test {

constexpr std::uint32_t kRicompval = 0x0, kRimask = 0x4, kRictrl = 0x8, kRicounter = 0xC;
constexpr std::uint32_t kRitint = 1, kRitenclr = 2, kRitenbr = 4, kRiten = 8;
constexpr std::uint32_t kPconp = 0x0C4, kPconpReset = 0x042887DE, kPconpRit = 1u << 16;

class RitTest : public ::testing::Test {
protected:
    RitTest() { sc.write(kPconp, 4, kPconpReset | kPconpRit); }
    std::uint32_t rd(std::uint32_t offset) { return rit.read(offset, 4).value(); }
    void wr(std::uint32_t offset, std::uint32_t value) { ASSERT_TRUE(rit.write(offset, 4, value)); }
    void at(Cycles t) {
        clock.advance_to(t);
        rit.sync();
    }

    Clock clock;  // PCLK = core / 4: a RIT clock every 4 cycles
    Diagnostics diag;
    SystemControl sc{clock, diag};
    Rit rit{clock, diag, sc};
};

TEST_F(RitTest, ResetValuesAndCountingFromReset) {
    EXPECT_EQ(rd(kRicompval), 0xFFFF'FFFFu);
    EXPECT_EQ(rd(kRimask), 0u);
    EXPECT_EQ(rd(kRictrl), kRitenbr | kRiten);
    at(400);
    EXPECT_EQ(rd(kRicounter), 100u);  // RITEN is 1 at reset
}

TEST_F(RitTest, EnclrMakesAPeriodOfCompvalPlusOne) {
    wr(kRicompval, 9);
    wr(kRicounter, 0);
    wr(kRictrl, kRitenclr | kRiten);
    EXPECT_EQ(rit.next_event(), 9 * 4u);  // the counter reads 9
    at(9 * 4 - 1);
    EXPECT_EQ(rd(kRictrl) & kRitint, 0u);
    at(9 * 4);
    EXPECT_EQ(rd(kRictrl), kRitenclr | kRiten | kRitint);
    // The counter holds 9 for a whole count and clears only at the next, so the period is 9 + 1 =
    // 10 counts and the following match comes at count 19.
    EXPECT_EQ(rd(kRicounter), 9u);
    at(10 * 4);
    EXPECT_EQ(rd(kRicounter), 0u);
    wr(kRictrl, kRitenclr | kRiten | kRitint);  // write one to clear
    EXPECT_EQ(rd(kRictrl) & kRitint, 0u);
    EXPECT_EQ(rit.next_event(), 19 * 4u);
    // 10,003 counts from zero, and 10,003 mod 10 = 3.
    at(1000 * 10 * 4 + 3 * 4);  // many periods on
    EXPECT_EQ(rd(kRicounter), 3u);
}

// RIMASK 0x0F: 0x10 to 0x1F all match RICOMPVAL 0x10, and nothing else does.
TEST_F(RitTest, MaskedBitsMatchAnyValue) {
    wr(kRicompval, 0x10);
    wr(kRimask, 0x0F);
    wr(kRicounter, 0);
    wr(kRictrl, kRiten);
    EXPECT_EQ(rit.next_event(), 0x10 * 4u);
    at(0x11 * 4);
    wr(kRictrl, kRiten | kRitint);
    // The counter stands at 0x11, which matches too, but the next event is always a later count:
    // 0x12.
    EXPECT_EQ(rit.next_event(), 0x12 * 4u);
    at(0x20 * 4);
    wr(kRictrl, kRiten | kRitint);
    // From 0x20 the upper bits no longer fit, so the counter has to wrap at 2^32 and climb to 0x10
    // again.
    EXPECT_EQ(rit.next_event(), ((std::uint64_t{1} << 32) + 0x10) * 4);  // after the wrap
}

TEST_F(RitTest, CounterWrapsWithoutEnclr) {
    wr(kRicompval, 5);
    wr(kRicounter, 0xFFFF'FFFE);
    wr(kRictrl, kRiten);
    EXPECT_EQ(rit.next_event(), 7 * 4u);  // 0xFFFFFFFF, 0, 1, ... 5
    at(7 * 4);
    EXPECT_EQ(rd(kRicounter), 5u);
    EXPECT_EQ(rd(kRictrl) & kRitint, kRitint);
}

// A plain TEST, since the fixture's constructor would switch the power on.
TEST(RitPower, UnpoweredAtResetReadsZeroWithAWarning) {
    Clock clock;
    Diagnostics diag;
    SystemControl sc{clock, diag};
    Rit rit{clock, diag, sc};
    EXPECT_EQ(rit.read(kRicompval, 4), 0u);
    EXPECT_TRUE(diag.contains("rit: guest error: read while unpowered (PCONP bit 16 is 0)"));
    EXPECT_EQ(rit.next_event(), kNever);
}

}  // namespace rit_test
}  // namespace vboard
