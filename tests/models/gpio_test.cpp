/*
 * Drives a Gpio model by register writes, by outside drives on its pins and by pin-connect
 * settings, and checks the registers, the pin levels and the signals it sends. A pin's level is
 * its latch if it is an output with the GPIO function, else the outside drive, else what its pin
 * mode gives. The sink stamps each level change with the clock, so tests move the clock before
 * they act. Levels are worked out on demand, but a pin-connect write reaches the sink through
 * pins_changed().
 */
#include "chip/gpio_model.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

namespace vboard {
namespace gpio_test {

// Offsets within one port. Ports lie 0x20 apart, so a register's address is port * 0x20 plus one
// of these.
constexpr std::uint32_t kDir = 0x00, kMask = 0x10, kPin = 0x14, kSet = 0x18, kClr = 0x1C;
constexpr std::uint32_t kPort1 = 0x20, kPort2 = 0x40;
constexpr std::uint32_t kLeds1 = 0xB0000000;  // P1.28, P1.29, P1.31
constexpr std::uint32_t kKey = 1u << 20;      // P1.20

struct Change {
    unsigned port, pin;
    bool level;
    Cycles when;
    bool operator==(const Change&) const = default;
};

// The level changes among GPIO's pin signals, with the time they came; and
// every signal as it came.
struct LevelChanges : SignalSink {
    explicit LevelChanges(const Clock& c) : clock(c) {}
    void on_signal(Peripheral&, const Signal& s) override {
        // Kept before the level filter, so signals that repeat a level can still be examined.
        signals.push_back(s);
        auto& level = last[s.port][s.pin];
        // An empty entry equals neither true nor false, so a pin's first signal counts as a change
        // unless last was filled beforehand.
        if (level == s.level) return;
        level = s.level;
        changes.push_back({s.port, s.pin, s.level, clock.now()});
    }
    const Clock& clock;
    std::vector<Change> changes;
    std::vector<Signal> signals;
    std::array<std::array<std::optional<bool>, 32>, Gpio::kPorts> last{};
};

class GpioTest : public ::testing::Test {
protected:
    GpioTest() {
        // Levels at reset: every pin pulled high.
        for (auto& port : sink.last) port.fill(true);
        // Connected after the levels are filled in, so a signal that merely confirms a pulled-high
        // pin is not recorded as a change.
        gpio.connect(&sink);
    }
    std::uint32_t rd(std::uint32_t offset, unsigned width = 4) {
        return gpio.read(offset, width).value();
    }
    void wr(std::uint32_t offset, std::uint32_t value, unsigned width = 4) {
        ASSERT_TRUE(gpio.write(offset, width, value));
    }

    Clock clock;
    Diagnostics diag;
    PinConnect pincon;
    LevelChanges sink{clock};
    // Another name for the sink's list, so clearing it here clears it there. It must follow sink,
    // which it refers to.
    std::vector<Change>& changes = sink.changes;
    Gpio gpio{diag, pincon};
};

TEST_F(GpioTest, AtResetEveryPinIsAnInputPulledHigh) {
    for (std::uint32_t port = 0; port < 5; ++port) {  // P0 to P4
        EXPECT_EQ(rd(port * 0x20 + kPin), 0xFFFFFFFFu);
        EXPECT_EQ(rd(port * 0x20 + kDir), 0u);
        EXPECT_EQ(rd(port * 0x20 + kSet), 0u);
    }
    EXPECT_FALSE(gpio.is_output(1, 28));
}

TEST_F(GpioTest, PortInitDrivesTheLedPinsLowAndLeavesTheKeyHigh) {
    clock.advance_to(500);
    wr(kPort1 + kDir, kLeds1);  // the latch holds 0: they go low at once
    EXPECT_EQ(changes,
              (std::vector<Change>{{1, 28, false, 500}, {1, 29, false, 500}, {1, 31, false, 500}}));
    wr(kPort1 + kPin, 0);
    // The latch already held 0, so writing 0 again adds no change.
    EXPECT_EQ(changes.size(), 3u);
    // The other pins are inputs pulled high and read 1, which leaves zeros at the three LED bits
    // alone: 0x4FFFFFFF.
    EXPECT_EQ(rd(kPort1 + kPin), ~kLeds1);
}

TEST_F(GpioTest, LedReadModifyWriteDrivesOnlyTheOutput) {
    wr(kPort1 + kDir, kLeds1);
    wr(kPort1 + kPin, 0);
    changes.clear();
    clock.advance_to(700);
    // The read returns pin levels, so the pulled-up inputs come back as 1 and are written into
    // their latches. Being inputs they do not move, and P1.29 and P1.31 read 0 and stay low.
    wr(kPort1 + kPin, rd(kPort1 + kPin) | 1u << 28);  // Led1On()
    EXPECT_EQ(changes, (std::vector<Change>{{1, 28, true, 700}}));
    EXPECT_TRUE(gpio.level(1, 28));
    EXPECT_TRUE(gpio.is_output(1, 28));
    EXPECT_EQ(rd(kPort1 + kPin), ~kLeds1 | 1u << 28);
}

TEST_F(GpioTest, KeyPressAndReleaseReachFioPinAndTheSink) {
    clock.advance_to(100);
    gpio.drive(1, 20, false);
    EXPECT_EQ(rd(kPort1 + kPin) & kKey, 0u);
    clock.advance_to(200);
    // An empty drive lets go of the pin; with the reset pin mode the pull-up takes it high again.
    gpio.drive(1, 20, std::nullopt);
    EXPECT_EQ(rd(kPort1 + kPin) & kKey, kKey);
    EXPECT_EQ(changes, (std::vector<Change>{{1, 20, false, 100}, {1, 20, true, 200}}));
}

TEST_F(GpioTest, ReleasedInputFollowsItsPinMode) {
    struct Case {
        unsigned mode;
        bool driven_before, level;
    };
    const Case cases[] = {
        {PinConnect::kPullUp, false, true},     // released high
        {PinConnect::kPullDown, true, false},   // released low
        {PinConnect::kNoPull, true, false},     // floating: reads low
        {PinConnect::kRepeater, true, true},    // keeps the last level...
        {PinConnect::kRepeater, false, false},  // ...either way
    };
    // Each case has its own PinConnect and Gpio, so a repeater cannot remember a level from the
    // case before.
    for (const Case& c : cases) {
        PinConnect pins;
        Gpio g{diag, pins};
        // Two bits a pin, starting at P1.16: P1.20 has its field at (20 - 16) * 2 = 8.
        pins.write(0x4C, 4, c.mode << 8);  // PINMODE3: P1.20
        // For the pulls and the floating pin this is the opposite of the level expected, so a
        // level merely kept would fail. For the repeater it is the level to be kept.
        g.drive(1, 20, c.driven_before);
        g.drive(1, 20, std::nullopt);
        EXPECT_EQ(g.level(1, 20), c.level) << "mode " << c.mode << " after " << c.driven_before;
    }
}

TEST_F(GpioTest, ReleasedInputFollowsAPinModeLoadedOrReset) {
    PinConnect saved;
    saved.write(0x4C, 4, PinConnect::kPullDown << 8);  // PINMODE3: P1.20 pulled down
    StateWriter w;
    saved.save(w);
    PinConnect pins;
    // Built before the load, so the Gpio must look up the mode when asked for a level and not keep
    // a copy from its construction.
    Gpio g{diag, pins};
    StateReader r(w.bytes(), "pincon");
    pins.load(r);
    g.drive(1, 20, std::nullopt);
    EXPECT_FALSE(g.level(1, 20));  // the loaded pull-down
    pins.reset();                  // PINMODE 00: pull-up
    EXPECT_TRUE(g.level(1, 20));
}

TEST_F(GpioTest, OutputWinsOverAnOutsideDrive) {
    wr(kPort2 + kDir, 1u << 2);
    wr(kPort2 + kSet, 1u << 2);
    gpio.drive(2, 2, false);
    EXPECT_TRUE(gpio.level(2, 2));
    // The outside drive was remembered while the output hid it. As an input again the pin goes
    // low; had the drive been lost, the pull-up would make it high.
    wr(kPort2 + kDir, 0);
    EXPECT_FALSE(gpio.level(2, 2));
}

TEST_F(GpioTest, MaskedBitsIgnoreWritesAndReadZero) {
    struct Case {
        std::uint32_t reg, latch_before, value, latch_after;
    };
    const Case cases[] = {
        {kPin, 0x00, 0xFF, 0xF0},  // FIOPIN
        {kSet, 0x00, 0xFF, 0xF0},  // FIOSET
        {kClr, 0xFF, 0xFF, 0x0F},  // FIOCLR
    };
    for (const Case& c : cases) {
        // The mask has to be cleared first, or bits 3:0 would ignore the latch set-up and keep the
        // previous case's value.
        wr(kPort2 + kMask, 0);
        wr(kPort2 + kPin, c.latch_before);
        wr(kPort2 + kMask, 0x0F);
        wr(kPort2 + c.reg, c.value);
        // FIOSET reads the latch without the mask: after FIOCLR the result is 0x0F although those
        // very bits are masked.
        EXPECT_EQ(rd(kPort2 + kSet), c.latch_after) << "register at " << c.reg;
    }
    wr(kPort2 + kMask, 0x0F00);  // inputs, pulled high
    // Bits 11:8 are masked and read 0 in spite of their pull-ups; bits 15:12 read 1.
    EXPECT_EQ(rd(kPort2 + kPin) & 0xFF00, 0xF000u);
}

TEST_F(GpioTest, ByteAndHalfwordAccessesReachPartsOfARegister) {
    struct Case {
        std::uint32_t offset;
        unsigned width;
        std::uint32_t value, latch;  // the latch held 0x0F0F0F0F before
    };
    const Case cases[] = {
        {kPin + 2, 1, 0x10, 0x0F100F0F},    // FIO1PIN2: bits 23:16 only
        {kPin + 2, 2, 0xB000, 0xB0000F0F},  // FIO1PINU: bits 31:16 only
        {kSet + 3, 1, 0x80, 0x8F0F0F0F},    // FIO1SET3
        {kClr + 1, 1, 0x01, 0x0F0F0E0F},    // FIO1CLR1
        {kPin, 4, 0x12345678, 0x12345678},  // whole register
    };
    // A narrow value lands in the byte lane of its offset. FIOPIN replaces that lane (0x0F becomes
    // 0x10), FIOSET ORs into it (0x0F with 0x80 is 0x8F) and FIOCLR clears from it (0x0F without
    // 0x01 is 0x0E).
    for (const Case& c : cases) {
        wr(kPort1 + kPin, 0x0F0F0F0F);
        wr(kPort1 + c.offset, c.value, c.width);
        // Read through FIOSET because the pins are inputs here, and FIOPIN would show their
        // pull-ups instead of the latch.
        EXPECT_EQ(rd(kPort1 + kSet), c.latch) << "offset " << c.offset << " width " << c.width;
    }
    wr(kPort1 + kDir + 1, 0xAB, 1);
    EXPECT_EQ(rd(kPort1 + kDir), 0xAB00u);
    EXPECT_EQ(rd(kPort1 + kDir + 1, 1), 0xABu);
    EXPECT_EQ(rd(kPort1 + kDir + 0, 2), 0xAB00u);
}

TEST_F(GpioTest, APinWithAnotherFunctionIsNotDrivenByItsLatch) {
    wr(0x00 + kDir, 1u << 26);  // P0.26 output, latch 0
    EXPECT_FALSE(gpio.level(0, 26));
    changes.clear();
    // P0.26 has its field at (26 - 16) * 2 = 20 in PINSEL1.
    pincon.write(0x04, 4, 2u << 20);  // AOUT on P0.26
    gpio.pins_changed();
    EXPECT_FALSE(gpio.is_output(0, 26));
    EXPECT_TRUE(gpio.level(0, 26));  // only its pull-up is left
    EXPECT_EQ(changes, (std::vector<Change>{{0, 26, true, 0}}));
}

TEST_F(GpioTest, PinModeChangeIsHeardThroughPinsChanged) {
    pincon.write(0x4C, 4, PinConnect::kPullDown << 8);
    EXPECT_FALSE(gpio.level(1, 20));  // levels are computed on demand
    // The level was already right when read; this call is what makes the Gpio report the change to
    // the sink.
    gpio.pins_changed();
    EXPECT_EQ(changes, (std::vector<Change>{{1, 20, false, 0}}));
}

TEST_F(GpioTest, AccessesTheChipDoesNotDefine) {
    // Reading a write-only register succeeds with 0 and leaves a message, unlike the accesses
    // below, which are refused.
    EXPECT_EQ(rd(kPort1 + kClr), 0u);
    EXPECT_TRUE(diag.contains("gpio: guest error: FIOCLR is write-only"));
    EXPECT_FALSE(gpio.read(kPort1 + 0x04, 4));          // reserved
    EXPECT_FALSE(gpio.read(0xA0, 4));                   // no port 5
    EXPECT_FALSE(gpio.write(kPort1 + kPin + 1, 2, 0));  // unaligned halfword
}

TEST_F(GpioTest, AnOutputLetGoIsSignalledEvenWhereThePullKeepsItsLevel) {
    // The latch is set before the direction, so the pins go from pulled high to driven high
    // without a low in between.
    wr(kPort1 + kSet, kLeds1);
    wr(kPort1 + kDir, kLeds1);  // driven high
    sink.signals.clear();
    wr(kPort1 + kDir, 0);       // pulled high, no longer driven: an LED goes dark
    ASSERT_EQ(sink.signals.size(), 3u);
    // The level stays high, so changes would show nothing; the raw signals carry the driven flag
    // that tells the two states apart.
    for (const Signal& s : sink.signals) {
        EXPECT_EQ(s.kind, Signal::Kind::PinLevel);
        EXPECT_TRUE(s.level);
        EXPECT_FALSE(s.driven);
    }
    // Signals come lowest pin first, and P1.28 is the lowest of the three.
    EXPECT_EQ(sink.signals[0].pin, 28);
}

// For the core's fast-forward: a pin changes only by a write or a drive,
// never by itself; FIOCLR's read warns.
TEST_F(GpioTest, ReadsStaySteadyButFioClrs) {
    EXPECT_EQ(gpio.read_steady_until(kPort1 + kPin, 4), kNever);
    EXPECT_EQ(gpio.read_steady_until(kPort1 + kPin + 2, 1), kNever);  // FIO1PIN2
    // 0 promises nothing, so the read has to be carried out each time; skipping it would lose the
    // warning.
    EXPECT_EQ(gpio.read_steady_until(kPort1 + kClr, 4), 0u);
    EXPECT_EQ(gpio.read_steady_until(kPort1 + kPin + 1, 2), 0u);  // misaligned
}

}  // namespace gpio_test
}  // namespace vboard
