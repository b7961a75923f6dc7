// The firmware's start-up on the board: the clocks, the system tick, the
// banner on UART0, and the delay counted in ticks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "access_log.h"
#include "firmware_board.h"

namespace vboard::testing {
namespace spine_test {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Eq;

constexpr std::uint32_t kLoad =
    kCoreHz / 1000 - 2;  // SysTick_Config(72 MHz / 1000 - 1) writes one less
constexpr Cycles kTickCycles = kLoad + 1;
constexpr Cycles kStartUpBudget = 20'000'000;  // to UARTInit: oscillator start, two PLL locks

constexpr std::uint32_t kFlashCfg = 0x000, kPll0Con = 0x080, kPll0Cfg = 0x084, kPll0Stat = 0x088;
constexpr std::uint32_t kPll0Feed = 0x08C;
constexpr std::uint32_t kPll1Con = 0x0A0, kPll1Cfg = 0x0A4, kPll1Stat = 0x0A8, kPll1Feed = 0x0AC;
constexpr std::uint32_t kPconp = 0x0C4, kCclkCfg = 0x104, kClkSrcSel = 0x10C, kScs = 0x1A0;
constexpr std::uint32_t kPclkSel0 = 0x1A8, kPclkSel1 = 0x1AC, kClkOutCfg = 0x1C8;

class FirmwareSpine : public FirmwareBoard {
protected:
    // The CTRL write that starts the tick; ticks fall whole periods after it.
    Cycles tick_start() const {
        const auto ctrl = log.first_write(kSysTickCtrl);
        EXPECT_TRUE(ctrl) << "the tick was never started";
        return ctrl ? ctrl->when : 0;
    }

    AccessLog log{board};
};

TEST_F(FirmwareSpine, BannerIsTheFirst350BytesAsSevenRowsOfFifty) {
    boot();
    const std::vector<SerialByte>& line = board.serial();
    ASSERT_GE(line.size(), kBannerBytes);
    for (std::size_t i = 0; i < kBannerBytes; ++i) ASSERT_EQ(line[i].port, 0u) << "byte " << i;

    const std::string banner = board.serial_text(0).substr(0, kBannerBytes);
    for (std::size_t row = 0; row < 7; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        const std::string bytes = banner.substr(50 * row, 50);
        EXPECT_EQ(bytes.substr(46), std::string("\r\n\0\0", 4));
        EXPECT_EQ(bytes.substr(0, 4), "****");
        EXPECT_EQ(bytes.substr(42, 4), "****");
    }
}

// The banner's text, decoded as a terminal shows it, is a scenario
// (tests/scenarios/banner.yaml); here, its bytes and their timing.

TEST_F(FirmwareSpine, BannerBytesFollowEachOtherOneCharacterApart) {
    boot();
    const std::vector<SerialByte>& line = board.serial();
    ASSERT_GE(line.size(), kBannerBytes);
    std::vector<Cycles> gaps;
    for (std::size_t i = 1; i < kBannerBytes; ++i)
        gaps.push_back(line[i].start - line[i - 1].start);
    // 10 bits of 16 x 59 peripheral clocks of 4 core cycles: 18 MHz / (16 x 59), 19067 baud.
    EXPECT_THAT(gaps, Each(Eq(kCharCycles)));
}

TEST_F(FirmwareSpine, TickIsSetUpAfterTheClocksAndBeforeTheSerialPort) {
    boot();
    const std::vector<BusAccess>& all = log.all();
    using Write = std::tuple<std::uint32_t, unsigned, std::uint32_t>;  // address, width, value
    std::vector<Write> core_writes;  // into the core's system control space
    std::size_t first_core = all.size(), last_core = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!all[i].write || all[i].address - 0xE000'E000u >= 0x1000) continue;
        core_writes.emplace_back(all[i].address, all[i].width, all[i].value);
        first_core = std::min(first_core, i);
        last_core = i;
    }
    EXPECT_THAT(
        core_writes,
        ElementsAre(std::tuple(kSysTickLoad, 4u, kLoad), std::tuple(kSysTickPriority, 1u, 0xF8u),
                    std::tuple(kSysTickVal, 4u, 0u), std::tuple(kSysTickCtrl, 4u, 7u)));

    const auto index_of = [&](auto pred) {
        return static_cast<std::size_t>(std::find_if(all.begin(), all.end(), pred) - all.begin());
    };
    const std::size_t clocks_done = index_of([](const BusAccess& a) {
        return a.write && a.address == kScBase + kFlashCfg;  // SystemInit's last write
    });
    const std::size_t uart_begins = index_of(
        [](const BusAccess& a) { return a.write && a.address - kUart0Base < kUartWindow; });
    ASSERT_LT(clocks_done, all.size());
    EXPECT_LT(clocks_done, first_core);
    EXPECT_LT(last_core, uart_begins);
}

TEST_F(FirmwareSpine, TickComesEveryLoadPlusOneCoreCycles) {
    ASSERT_EQ(board.run_to("UARTInit", kStartUpBudget), Stop::Breakpoint);
    const auto load = log.first_write(kSysTickLoad);
    ASSERT_TRUE(load);
    const Cycles period = load->value + 1;
    const Cycles start = tick_start();

    // Well inside a period either side of the n-th tick: after 1000 ticks a
    // period one cycle off would be 1000 cycles off.
    constexpr Cycles kMargin = 100;
    for (std::uint32_t n : {1u, 2u, 3u, 1000u}) {
        const Cycles tick = start + n * period;
        ASSERT_EQ(board.run_until(tick - kMargin), Stop::Limit);
        ASSERT_LT(board.clock().now(), tick);
        EXPECT_EQ(board.read_u32("SysTickCnt"), n - 1) << "just before tick " << n;
        ASSERT_EQ(board.run_until(tick + kMargin), Stop::Limit);
        EXPECT_EQ(board.read_u32("SysTickCnt"), n) << "just after tick " << n;
    }
    EXPECT_EQ(period, kTickCycles);
}

// SysTick_Config called with its own `ticks`: the 24-bit limit refuses larger
// values with 1 and writes nothing; the largest that fits is taken.
TEST_F(FirmwareSpine, SysTickConfigRefusesTicksAboveTwentyFourBits) {
    boot();
    const struct {
        std::uint32_t ticks;
        std::uint32_t result;
    } cases[] = {{0x0100'0000, 1}, {0xFFFF'FFFF, 1}, {0x8000'0000, 1}, {0x00FF'FFFF, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "SysTick_Config(0x" << std::hex << c.ticks << ")");
        log.clear();
        const CallResult r = board.call("SysTick_Config", {c.ticks}, 1'000'000);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.value, c.result);
        std::vector<std::uint32_t> written;  // core registers written
        for (const BusAccess& a : log.all())
            if (a.write && a.address - 0xE000'E000u < 0x1000) written.push_back(a.address);
        if (c.result == 1)
            EXPECT_THAT(written, ::testing::IsEmpty());
        else
            EXPECT_THAT(written, ElementsAre(kSysTickLoad, kSysTickPriority, kSysTickVal, kSysTickCtrl));
    }
    EXPECT_EQ(board.systick().read(0x4, 4).value(), 0x00FF'FFFEu);  // LOAD: ticks - 1
}

TEST_F(FirmwareSpine, SystemFrequencyHoldsTheCoreClockOnceSystemInitHasRun) {
    ASSERT_EQ(board.run_to("SystemInit", kStartUpBudget), Stop::Breakpoint);
    EXPECT_NE(board.read_u32("SystemFrequency"), kCoreHz);
    ASSERT_EQ(board.run_to("UARTInit", kStartUpBudget), Stop::Breakpoint);
    EXPECT_EQ(board.read_u32("SystemFrequency"), kCoreHz);
    EXPECT_EQ(board.clock().core_hz(), kCoreHz);
}

TEST_F(FirmwareSpine, SystemInitProgramsTheClocksInOrder) {
    ASSERT_EQ(board.run_to("UARTInit", kStartUpBudget), Stop::Breakpoint);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;  // offset, value
    for (const BusAccess& a : log.writes_within(kScBase, 0x4000)) {
        writes.emplace_back(a.address - kScBase, a.value);
        if (a.address == kScBase + kFlashCfg) break;
    }
    using W = std::pair<std::uint32_t, std::uint32_t>;
    EXPECT_THAT(
        writes,
        ElementsAre(W{kScs, 0x20}, W{kCclkCfg, 3}, W{kClkSrcSel, 1},
                    // PLL0: M 12, N 1, Fcco 288 MHz, with a feed of its own; then
                    // enabled, locked and connected.
                    W{kPll0Cfg, 0x0B}, W{kPll0Feed, 0xAA}, W{kPll0Feed, 0x55},
                    W{kPll0Con, 1}, W{kPll0Feed, 0xAA}, W{kPll0Feed, 0x55},
                    W{kPll0Con, 3}, W{kPll0Feed, 0xAA}, W{kPll0Feed, 0x55},
                    // PLL1 alike: M 4, P 2, 48 MHz from Fcco 192 MHz.
                    W{kPll1Cfg, 0x23}, W{kPll1Feed, 0xAA}, W{kPll1Feed, 0x55},
                    W{kPll1Con, 1}, W{kPll1Feed, 0xAA}, W{kPll1Feed, 0x55},
                    W{kPll1Con, 3}, W{kPll1Feed, 0xAA}, W{kPll1Feed, 0x55},
                    // Peripheral clocks at core / 4, power, no CLKOUT, flash at 4 clocks.
                    W{kPclkSel0, 0}, W{kPclkSel1, 0}, W{kPconp, 0x042887DE}, W{kClkOutCfg, 0},
                    W{kFlashCfg, 0x303A}));
}

// Each PLL is connected only once its own lock bit has been read set, and ends
// locked, enabled and connected at its configuration, inside its Fcco range
// and with no warning about the set-up.
struct PllCase {
    const char* name;
    std::uint32_t con_reg, stat_reg, lock_bit;
    std::uint32_t stat_mask, stat;  // PLLxSTAT at the end
};

void PrintTo(const PllCase& c, std::ostream* os) { *os << c.name; }

class FirmwarePll : public FirmwareSpine, public ::testing::WithParamInterface<PllCase> {};

TEST_P(FirmwarePll, LocksInsideItsRangeAndIsAwaitedOnItsOwnLockBit) {
    const PllCase& c = GetParam();
    ASSERT_EQ(board.run_to("UARTInit", kStartUpBudget), Stop::Breakpoint);
    std::optional<std::uint32_t> last_stat, stat_at_connect;
    for (const BusAccess& a : log.all()) {
        if (!a.write && a.address == kScBase + c.stat_reg) last_stat = a.value;
        if (a.write && a.address == kScBase + c.con_reg && a.value == 3) {
            stat_at_connect = last_stat;
            break;
        }
    }
    ASSERT_TRUE(stat_at_connect) << c.name << "STAT was not read before it was connected";
    EXPECT_NE(*stat_at_connect & c.lock_bit, 0u) << "connected before it locked";
    const auto stat = board.system_control().read(c.stat_reg, 4);
    ASSERT_TRUE(stat);
    EXPECT_EQ(*stat & c.stat_mask, c.stat);

    std::string messages;
    for (const std::string& m : board.diagnostics().messages()) messages += m + "\n";
    EXPECT_FALSE(board.diagnostics().contains("sc:")) << messages;
}

INSTANTIATE_TEST_SUITE_P(
    Plls, FirmwarePll,
    ::testing::Values(
        // Locked, enabled and connected at M 12, N 1.
        PllCase{"PLL0", kPll0Con, kPll0Stat, 1u << 26, 0x07FF'FFFF, 0x0700'000B},
        // Locked, enabled and connected at M 4, P 2.
        PllCase{"PLL1", kPll1Con, kPll1Stat, 1u << 10, 0x77F, 0x723}),
    [](const ::testing::TestParamInfo<PllCase>& info) { return std::string(info.param.name); });

// The firmware computes SystemFrequency from what the clock registers hold. A
// board that changes one of them right behind the firmware's write must see
// SystemFrequency follow.
struct ClockChange {
    const char* what;
    std::uint32_t offset;
    std::uint32_t written;   // the firmware's value
    std::uint32_t replaced;  // what the register holds instead
    std::uint32_t hz;
};

void PrintTo(const ClockChange& change, std::ostream* os) { *os << change.what; }

class FirmwareSystemFrequency : public FirmwareBoard,
                                public ::testing::WithParamInterface<ClockChange> {};

TEST_P(FirmwareSystemFrequency, FollowsTheClockRegisters) {
    const ClockChange& change = GetParam();
    unsigned replaced = 0;
    board.set_access_observer([&](const BusAccess& a) {
        if (a.write && a.address == kScBase + change.offset && a.value == change.written) {
            ASSERT_TRUE(board.system_control().write(change.offset, 4, change.replaced));
            ++replaced;
        }
    });
    ASSERT_EQ(board.run_to("UARTInit", kStartUpBudget), Stop::Breakpoint);
    EXPECT_EQ(replaced, 1u);
    EXPECT_EQ(board.read_u32("SystemFrequency"), change.hz);
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, FirmwareSystemFrequency,
    ::testing::Values(ClockChange{"AsWritten", kCclkCfg, 3, 3, 72'000'000},
                      ClockChange{"CoreClockIsPll0OverSix", kCclkCfg, 3, 5, 48'000'000},
                      ClockChange{"Pll0MultipliesBy15", kPll0Cfg, 0x0B, 0x0E, 90'000'000},
                      // 2 x 14 / 3 truncates to 9: 12 MHz x 9 / 4.
                      ClockChange{"Pll0RatioTruncates", kPll0Cfg, 0x0B, 0x0002'000D, 27'000'000},
                      ClockChange{"Pll0RunsFromTheInternalOscillator", kClkSrcSel, 1, 0,
                                  24'000'000},
                      ClockChange{"Pll0NeverConnected", kPll0Con, 3, 1, 3'000'000}),
    [](const ::testing::TestParamInfo<ClockChange>& info) { return std::string(info.param.what); });

// DelayMs after start-up, from just after a tick, so that a wait lasts whole periods.
class FirmwareDelay : public FirmwareSpine {
protected:
    void SetUp() override {
        FirmwareSpine::SetUp();
        boot();
    }

    void run_to_just_after_a_tick() {
        const Cycles start = tick_start();
        const Cycles next = start + ((board.clock().now() - start) / kTickCycles + 1) * kTickCycles;
        ASSERT_EQ(board.run_until(next + 40), Stop::Limit);
    }
};

TEST_F(FirmwareDelay, ZeroTicksReturnsWithoutWaiting) {
    run_to_just_after_a_tick();
    const std::uint32_t before = board.read_u32("SysTickCnt");
    const CallResult r = board.call("DelayMs", {0}, 2 * kTickCycles);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_LT(r.cycles, 100u);
    EXPECT_EQ(board.read_u32("SysTickCnt"), before);
}

TEST_F(FirmwareDelay, WaitsItsTicksAcrossTheCounterWrap) {
    struct Case {
        std::uint32_t count;  // SysTickCnt when DelayMs is called
        std::uint32_t ticks;
    };
    for (const Case c : {Case{0xFFFF'FFFE, 3}, Case{0xFFFF'FFFD, 3}, Case{0xFFFF'FFFF, 3},
                         Case{0xFFFF'FFFF, 1}, Case{0x7FFF'FFFF, 2}, Case{5, 10}}) {
        SCOPED_TRACE(::testing::Message()
                     << "DelayMs(" << c.ticks << ") from " << std::hex << c.count);
        run_to_just_after_a_tick();
        board.write_u32("SysTickCnt", c.count);
        const CallResult r = board.call("DelayMs", {c.ticks}, (c.ticks + 1) * kTickCycles);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(board.read_u32("SysTickCnt"), c.count + c.ticks);
        EXPECT_GT(r.cycles, c.ticks * kTickCycles - 100);
        EXPECT_LE(r.cycles, c.ticks * kTickCycles);
    }
}

}  // namespace spine_test
}  // namespace vboard::testing
