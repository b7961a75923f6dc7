/*
 * Checks the system control block: oscillator, both PLLs, core and peripheral clocks, and power
 * bits. Tests write registers as start-up code would, move the clock by the documented waits, then
 * compare the status registers with the rate the model reports and passes to the shared Clock. A
 * PLL's CON and CFG writes only wait until a 0xAA, 0x55 feed applies them, so the order of writes
 * matters throughout. Waits are counted in core cycles, so their length depends on the rate the
 * core runs at just then.
 */
#include "chip/sc_model.h"

#include <gtest/gtest.h>

namespace vboard {
namespace sc_test {

constexpr std::uint32_t kPll0Con = 0x080, kPll0Cfg = 0x084, kPll0Stat = 0x088, kPll0Feed = 0x08C;
constexpr std::uint32_t kPll1Con = 0x0A0, kPll1Cfg = 0x0A4, kPll1Stat = 0x0A8, kPll1Feed = 0x0AC;
constexpr std::uint32_t kPconp = 0x0C4, kCclkCfg = 0x104, kClkSrcSel = 0x10C, kScs = 0x1A0;
constexpr std::uint32_t kPclkSel0 = 0x1A8, kPclkSel1 = 0x1AC, kFlashCfg = 0x000;

constexpr std::uint32_t kOscStat = 1u << 6;
constexpr std::uint32_t kPlock0 = 1u << 26;
constexpr std::uint32_t kPlock1 = 1u << 10;

class ScTest : public ::testing::Test {
protected:
    std::uint32_t rd(std::uint32_t offset) { return sc.read(offset, 4).value(); }
    // ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper, not
    // the test that called it.
    void wr(std::uint32_t offset, std::uint32_t value) { ASSERT_TRUE(sc.write(offset, 4, value)); }
    // The two values must be consecutive writes: anything written in between breaks the feed.
    void feed(std::uint32_t feed_reg) {
        wr(feed_reg, 0xAA);
        wr(feed_reg, 0x55);
    }
    // The oscillator on and ready, as the start-up code waits for it.
    void start_oscillator() {
        wr(kScs, 0x20);
        // Four cycles per microsecond, which holds only while the core still runs from the 4 MHz
        // IRC. Call this before the clock source or divider is changed.
        clock.advance_by(4'000'000 / 1'000'000 * SystemControl::kOscStartupUs);
        ASSERT_TRUE(rd(kScs) & kOscStat);
    }
    // The start-up code's clock set-up up to the PLL0 feed that enables it.
    void enable_pll0_at_288mhz() {
        start_oscillator();
        enable_pll0_from_the_oscillator();
    }
    // Kept apart from the oscillator's start so that a test can do that wait itself. PLL0CFG 0x0B
    // means M = 12 and N = 1, so Fcco = 2 * 12 * 12 MHz = 288 MHz, and CCLKCFG 3 divides by 4 to
    // give 72 MHz once connected. The configuration gets a feed of its own before the enable.
    void enable_pll0_from_the_oscillator() {
        wr(kCclkCfg, 3);
        wr(kClkSrcSel, 1);
        wr(kPll0Cfg, 0x0B);
        feed(kPll0Feed);
        wr(kPll0Con, 1);
        feed(kPll0Feed);
    }

    Clock clock;
    Diagnostics diag;
    SystemControl sc{clock, diag};
};

TEST_F(ScTest, ResetRunsTheCoreFromTheIrcWithChipResetValues) {
    EXPECT_EQ(sc.core_hz(), 4'000'000u);
    EXPECT_EQ(clock.core_hz(), 4'000'000u);
    EXPECT_EQ(rd(kPconp), 0x042887DEu);
    EXPECT_EQ(rd(kFlashCfg), 0x303Au);
    EXPECT_FALSE(sc.powered(SystemControl::kPconpAdc));
    EXPECT_TRUE(sc.powered(SystemControl::kPconpUart0));
    EXPECT_TRUE(sc.powered(SystemControl::kPconpGpio));
    EXPECT_EQ(sc.pclk_divider(SystemControl::kPclkUart0), 4u);
}

TEST_F(ScTest, OscillatorIsReadyAfterItsStartUpTime) {
    wr(kScs, 0x20);
    const Cycles startup = 4 * SystemControl::kOscStartupUs;  // at the IRC's 4 MHz
    clock.advance_by(startup - 1);
    // One cycle early the register still reads only the enable bit, which fixes the exact cycle at
    // which OSCSTAT appears.
    EXPECT_EQ(rd(kScs), 0x20u);
    clock.advance_by(1);
    EXPECT_EQ(rd(kScs), 0x20u | kOscStat);
}

TEST_F(ScTest, StartUpSequenceGives72MHzOnceConnectedAfterLock) {
    enable_pll0_at_288mhz();
    EXPECT_EQ(sc.core_hz(), 3'000'000u);  // 12 MHz / 4, PLL0 not yet connected
    // Bit 24 is the enable and the low bits are M - 1 = 11. Below, the lock adds bit 26 and the
    // connection bit 25, giving 0x05 and then 0x07 in the top byte.
    EXPECT_EQ(rd(kPll0Stat), 0x0100000Bu);

    const Cycles lock = 3 * SystemControl::kPllLockUs;  // at 3 MHz
    clock.advance_by(lock - 1);
    EXPECT_FALSE(rd(kPll0Stat) & kPlock0);
    clock.advance_by(1);
    EXPECT_EQ(rd(kPll0Stat), 0x0500000Bu);

    wr(kPll0Con, 3);
    EXPECT_EQ(sc.core_hz(), 3'000'000u);  // not before the feed
    feed(kPll0Feed);
    EXPECT_EQ(rd(kPll0Stat), 0x0700000Bu);
    EXPECT_EQ(sc.core_hz(), 72'000'000u);
    EXPECT_EQ(clock.core_hz(), 72'000'000u);
    // The recommended sequence must pass without any warning.
    EXPECT_TRUE(diag.messages().empty());
}

TEST_F(ScTest, ConnectedBeforeLockTheCoreSwitchesAtLock) {
    enable_pll0_at_288mhz();
    wr(kPll0Con, 3);
    feed(kPll0Feed);
    EXPECT_EQ(sc.core_hz(), 3'000'000u);
    // No register write marks the lock, so the model has to announce it as its next event. The
    // sync at that cycle makes the switch, after which nothing more is due.
    const Cycles lock_at = sc.next_event();
    ASSERT_NE(lock_at, kNever);

    clock.advance_to(lock_at);
    sc.sync();
    EXPECT_EQ(clock.core_hz(), 72'000'000u);
    EXPECT_EQ(sc.next_event(), kNever);
}

// The stream operator makes a failing case print its description instead of raw bytes.
struct BrokenFeed {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;  // offset, value
    friend std::ostream& operator<<(std::ostream& os, const BrokenFeed& f) { return os << f.what; }
};

class ScBrokenFeedTest : public ScTest, public ::testing::WithParamInterface<BrokenFeed> {};

// PLL0CFG and PLL0CON are written first, so a feed wrongly accepted would show up in PLL0STAT as
// 0x0100000B. The cases cover a wrong second value, swapped order, another register written in
// between, and a correct feed given to the other PLL.
TEST_P(ScBrokenFeedTest, LeavesThePllAsItWas) {
    wr(kPll0Cfg, 0x0B);
    wr(kPll0Con, 1);
    for (auto [offset, value] : GetParam().writes) wr(offset, value);
    EXPECT_EQ(rd(kPll0Stat), 0u);
    EXPECT_EQ(rd(kPll0Cfg), 0x0Bu);  // the written value waits for a feed
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, ScBrokenFeedTest,
    ::testing::Values(BrokenFeed{"second value wrong", {{kPll0Feed, 0xAA}, {kPll0Feed, 0x56}}},
                      BrokenFeed{"reversed", {{kPll0Feed, 0x55}, {kPll0Feed, 0xAA}}},
                      BrokenFeed{"other write between",
                                 {{kPll0Feed, 0xAA}, {kPclkSel0, 0}, {kPll0Feed, 0x55}}},
                      BrokenFeed{"fed through PLL1", {{kPll1Feed, 0xAA}, {kPll1Feed, 0x55}}}),
    [](const auto& info) {
        std::string name = info.param.what;
        // Test names can't contain spaces, so "second value wrong" becomes "secondvaluewrong".
        std::erase(name, ' ');
        return name;
    });

// The manual's set-up rule: PLLxCFG takes effect only with a feed of its own
// while the PLL is off, and the enable needs a later feed. A write to a feed
// register in `steps` stands for the whole 0xAA, 0x55 feed.
struct SetUpSteps {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> steps;  // offset, value
    // Chooses which PLL's status is checked, and with it which lock bit is masked out.
    std::uint32_t stat_offset;
    std::uint32_t stat;     // PLLxSTAT afterwards, lock bit aside
    const char* warning;    // a fragment of the one warning, or none
    friend std::ostream& operator<<(std::ostream& os, const SetUpSteps& s) { return os << s.what; }
};

class ScPllSetUpTest : public ScTest, public ::testing::WithParamInterface<SetUpSteps> {};

TEST_P(ScPllSetUpTest, AppliesTheConfigurationOnlyWhileThePllIsOff) {
    const SetUpSteps& c = GetParam();
    start_oscillator();
    wr(kClkSrcSel, 1);
    // The core now runs from the 12 MHz oscillator divided by 4.
    wr(kCclkCfg, 3);
    for (auto [offset, value] : c.steps) {
        if (offset == kPll0Feed || offset == kPll1Feed)
            feed(offset);
        else
            wr(offset, value);
    }
    const std::uint32_t lock = c.stat_offset == kPll0Stat ? kPlock0 : kPlock1;
    EXPECT_EQ(rd(c.stat_offset) & ~lock, c.stat);
    if (c.warning) {
        // Exactly one message: a second warning for the same sequence fails the test as well.
        ASSERT_EQ(diag.messages().size(), 1u) << ::testing::PrintToString(diag.messages());
        EXPECT_TRUE(diag.contains(c.warning)) << diag.messages().front();
    } else {
        EXPECT_TRUE(diag.messages().empty()) << ::testing::PrintToString(diag.messages());
    }
}

// The 0 is never written; the loop sees the offset and calls feed() instead.
constexpr std::pair<std::uint32_t, std::uint32_t> kFeed0{kPll0Feed, 0}, kFeed1{kPll1Feed, 0};
constexpr const char* kPll0Rule =
    "PLL0CFG takes effect only with a feed of its own while PLL0 is disabled, and the enable "
    "needs a later feed";

// PLL0STAT shows what is in effect, so it tells whether a configuration was taken. A new
// configuration fed together with the enable is applied but warned about. Fed together with the
// disable, only the disable happens: the status reads 0x0B, and one more feed with the PLL off
// brings 0x0E. Writing the value already in effect needs no feed of its own. For PLL1 the enable
// is bit 8 and the connection bit 9, hence 0x123 and 0x323.
INSTANTIATE_TEST_SUITE_P(
    Feeds, ScPllSetUpTest,
    ::testing::Values(
        SetUpSteps{"ConfigurationThenEnable",
                   {{kPll0Cfg, 0x0B}, kFeed0, {kPll0Con, 1}, kFeed0}, kPll0Stat, 0x0100000B, nullptr},
        SetUpSteps{"EnabledAgainWithTheSameConfiguration",
                   {{kPll0Cfg, 0x0B}, kFeed0, {kPll0Con, 1}, kFeed0, {kPll0Con, 0}, kFeed0,
                    {kPll0Cfg, 0x0B}, {kPll0Con, 1}, kFeed0},
                   kPll0Stat, 0x0100000B, nullptr},
        SetUpSteps{"ConfigurationAndEnableInOneFeed",
                   {{kPll0Cfg, 0x0B}, {kPll0Con, 1}, kFeed0}, kPll0Stat, 0x0100000B, kPll0Rule},
        SetUpSteps{"NewConfigurationWhileEnabledStaysPending",
                   {{kPll0Cfg, 0x0B}, kFeed0, {kPll0Con, 1}, kFeed0, {kPll0Cfg, 0x0E}, kFeed0},
                   kPll0Stat, 0x0100000B, "while PLL0 is enabled or connected, kept pending"},
        SetUpSteps{"NewConfigurationWithTheDisableStaysPending",
                   {{kPll0Cfg, 0x0B}, kFeed0, {kPll0Con, 1}, kFeed0, {kPll0Cfg, 0x0E},
                    {kPll0Con, 0}, kFeed0},
                   kPll0Stat, 0x0000000B, kPll0Rule},
        SetUpSteps{"PendingConfigurationTakesEffectAtAFeedWhileOff",
                   {{kPll0Cfg, 0x0B}, kFeed0, {kPll0Con, 1}, kFeed0, {kPll0Cfg, 0x0E},
                    {kPll0Con, 0}, kFeed0, kFeed0},
                   kPll0Stat, 0x0000000E, kPll0Rule},
        SetUpSteps{"NewConfigurationAfterTheDisable",
                   {{kPll0Cfg, 0x0B}, kFeed0, {kPll0Con, 1}, kFeed0, {kPll0Con, 0}, kFeed0,
                    {kPll0Cfg, 0x0E}, kFeed0},
                   kPll0Stat, 0x0000000E, nullptr},
        SetUpSteps{"Pll1ConfigurationAndEnableInOneFeed",
                   {{kPll1Cfg, 0x23}, {kPll1Con, 1}, kFeed1}, kPll1Stat, 0x123,
                   "one feed applies a new PLL1CFG and the enable together: PLL1CFG takes effect "
                   "only with a feed of its own while PLL1 is disabled"},
        SetUpSteps{"Pll1NewConfigurationWhileConnected",
                   {{kPll1Cfg, 0x23}, kFeed1, {kPll1Con, 1}, kFeed1, {kPll1Con, 3}, kFeed1,
                    {kPll1Cfg, 0x24}, kFeed1},
                   kPll1Stat, 0x323, "while PLL1 is enabled or connected, kept pending"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ScTest, Pll1LocksOnBit10AndWarnsOnceAboutItsFcco) {
    start_oscillator();
    wr(kPll1Cfg, 3);  // M = 4, P = 1: 48 MHz out, Fcco 96 MHz
    feed(kPll1Feed);
    wr(kPll1Con, 1);
    feed(kPll1Feed);
    // Four cycles per microsecond, as the core never left the IRC here.
    clock.advance_by(4 * SystemControl::kPllLockUs);
    EXPECT_EQ(rd(kPll1Stat), 0x103u | kPlock1);
    EXPECT_EQ(rd(kPll0Stat), 0u);
    EXPECT_TRUE(diag.contains("PLL1 Fcco 96 MHz"));

    wr(kPll1Con, 0);
    feed(kPll1Feed);
    wr(kPll1Con, 1);
    feed(kPll1Feed);
    // The second enable uses the same configuration, so the Fcco warning isn't repeated.
    EXPECT_EQ(diag.messages().size(), 1u);
    EXPECT_FALSE(rd(kPll1Stat) & kPlock1);  // re-enabling starts the lock afresh
}

TEST_F(ScTest, Pll0OutOfRangeWarns) {
    start_oscillator();
    wr(kClkSrcSel, 1);
    // 2 * 6 * 12 MHz / 1 = 144 MHz, below the lower limit.
    wr(kPll0Cfg, 0x05);  // M = 6: Fcco 144 MHz
    feed(kPll0Feed);
    wr(kPll0Con, 1);
    feed(kPll0Feed);
    EXPECT_TRUE(diag.contains("PLL0 Fcco 144 MHz is outside 275..550 MHz"));
}

struct CoreClockCase {
    std::uint32_t clksrcsel, cclkcfg, core_hz;
};

class ScCoreClockTest : public ScTest, public ::testing::WithParamInterface<CoreClockCase> {};

// The oscillator is started first, because source 1 is refused until it is ready. The rate is
// checked in both the model and the Clock, which must agree.
TEST_P(ScCoreClockTest, FollowsSourceAndDivider) {
    start_oscillator();
    wr(kClkSrcSel, GetParam().clksrcsel);
    wr(kCclkCfg, GetParam().cclkcfg);
    EXPECT_EQ(sc.core_hz(), GetParam().core_hz);
    EXPECT_EQ(clock.core_hz(), GetParam().core_hz);
}

// CCLKCFG divides by its value plus one, so source 1 with 2 gives 12 MHz / 3 = 4 MHz. Source 2 is
// the 32,768 Hz RTC oscillator, and the undefined source 3 runs from the IRC.
INSTANTIATE_TEST_SUITE_P(
    Sources, ScCoreClockTest,
    ::testing::Values(CoreClockCase{0, 0, 4'000'000}, CoreClockCase{0, 1, 2'000'000},
                      CoreClockCase{1, 0, 12'000'000}, CoreClockCase{1, 2, 4'000'000},
                      CoreClockCase{2, 0, 32'768}, CoreClockCase{3, 0, 4'000'000}),
    [](const auto& info) {
        const CoreClockCase& c = info.param;
        return "Clksrcsel" + std::to_string(c.clksrcsel) + "Cclkcfg" + std::to_string(c.cclkcfg);
    });

TEST_F(ScTest, OscillatorSelectedBeforeItRunsWarnsAndKeepsTheIrc) {
    wr(kClkSrcSel, 1);
    EXPECT_EQ(sc.core_hz(), 4'000'000u);
    EXPECT_TRUE(diag.contains("main oscillator selected"));
}

// Each peripheral has a two-bit field: 00 is /4, 01 is /1, 10 is /2 and 11 is /8. Fields 0 to 15
// are in PCLKSEL0 and from 16 on in PCLKSEL1, so field 17 starts at bit 2 there. Field 16 is left
// at 00 and stays at /4.
TEST_F(ScTest, PeripheralClockDividersFromBothRegisters) {
    wr(kPclkSel0, 1u << 6 | 2u << 8 | 3u << 22 | 2u << 24);  // UART0 /1, UART1 /2, DAC /8, ADC /2
    wr(kPclkSel1, 1u << 2);                                  // field 17 /1
    EXPECT_EQ(sc.pclk_divider(SystemControl::kPclkUart0), 1u);
    EXPECT_EQ(sc.pclk_divider(SystemControl::kPclkUart1), 2u);
    EXPECT_EQ(sc.pclk_divider(SystemControl::kPclkDac), 8u);
    EXPECT_EQ(sc.pclk_divider(SystemControl::kPclkAdc), 2u);
    EXPECT_EQ(sc.pclk_divider(17), 1u);
    EXPECT_EQ(sc.pclk_divider(16), 4u);
}

TEST_F(ScTest, PconpGatesPower) {
    wr(kPconp, 0x042887DE | 1u << 12);  // and PCADC
    EXPECT_TRUE(sc.powered(SystemControl::kPconpAdc));
    // The write replaces the whole register, so the ADC bit set before is dropped.
    wr(kPconp, 1u << 3 | 1u << 15);  // PCUART0 and PCGPIO alone
    EXPECT_TRUE(sc.powered(SystemControl::kPconpUart0));
    EXPECT_TRUE(sc.powered(SystemControl::kPconpGpio));
    EXPECT_FALSE(sc.powered(SystemControl::kPconpAdc));
    wr(kPconp, 0);
    EXPECT_FALSE(sc.powered(SystemControl::kPconpUart0));
}

// Two kinds of refusal: a wrong width or an offset without a register fails the access itself,
// while a real register used the wrong way accepts it. A write-only feed register reads 0 with a
// message, and a write to the read-only status changes nothing.
TEST_F(ScTest, AccessesTheChipDoesNotDefine) {
    EXPECT_FALSE(sc.read(0x0C4, 1));  // registers are 32-bit only
    EXPECT_FALSE(sc.write(0x0C4, 2, 0));
    EXPECT_FALSE(sc.read(0x004, 4));  // no register there
    EXPECT_EQ(rd(kPll0Feed), 0u);
    EXPECT_TRUE(diag.contains("sc: guest error: PLL feed registers are write-only"));
    wr(kPll0Stat, 0xFFFFFFFF);
    EXPECT_EQ(rd(kPll0Stat), 0u);
}

// For the core's fast-forward: PLL0STAT stays as it is until PLOCK is set,
// SCS until OSCSTAT is; the other registers for good.
TEST_F(ScTest, StatusReadsStaySteadyUntilTheLockAndTheOscillator) {
    wr(kScs, 0x20);
    // The promised cycle must be exact: too late and a polling loop would skip past the change.
    // The reads one cycle before it and at it check both sides.
    const Cycles ready = sc.read_steady_until(kScs, 4);
    clock.advance_to(ready - 1);
    EXPECT_FALSE(rd(kScs) & kOscStat);
    clock.advance_to(ready);
    EXPECT_TRUE(rd(kScs) & kOscStat);
    // Once ready, the bit has no further change coming on its own.
    EXPECT_EQ(sc.read_steady_until(kScs, 4), kNever);

    enable_pll0_from_the_oscillator();
    const Cycles lock = sc.read_steady_until(kPll0Stat, 4);
    // The returned value is an absolute cycle, so the present time is subtracted to compare it
    // with the lock time.
    EXPECT_EQ(lock - clock.now(), 3 * SystemControl::kPllLockUs);  // at 3 MHz
    clock.advance_to(lock - 1);
    EXPECT_FALSE(rd(kPll0Stat) & kPlock0);
    clock.advance_to(lock);
    EXPECT_TRUE(rd(kPll0Stat) & kPlock0);
    EXPECT_EQ(sc.read_steady_until(kPll0Stat, 4), kNever);
    // Cycle 0 is never in the future, so no steady stretch is promised for this register.
    EXPECT_EQ(sc.read_steady_until(kPll0Feed, 4), 0u);  // write-only
}

}  // namespace sc_test
}  // namespace vboard
