// The fast-forward of poll loops must change nothing anyone can see: the
// same board events (exceptions among them) at the same moments, the same
// serial bytes at the same cycles, the same instruction count and clock, the
// same RAM, with it on and off; and the pass that sees the change comes at
// the cycle the architecture's count gives.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board.h"
#include "images.h"
#include "test_name.h"

namespace vboard {
namespace fast_forward_test {

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint32_t kRamBase = 0x1000'0000, kRamSize = 32 * 1024;

struct Observed {
    std::vector<std::string> events;
    std::vector<SerialByte> serial;
    std::uint64_t instructions;
    std::uint64_t exceptions;
    Cycles now;
    std::vector<std::uint8_t> ram;
    std::uint64_t forwarded;
};

struct ImageCase {
    std::string name;
    std::string image;
    bool status_skip;
    bool forwards;  // some of its passes are fast-forwarded
    // What comes from outside, between runs of the board.
    std::function<void(Board&)> drive;
};

std::string describe(const BoardEvent& e) {
    return std::to_string(e.t_ns) + " " + std::to_string(static_cast<int>(e.kind)) + " " + std::to_string(e.port) +
           " " + std::to_string(e.byte) + " " + std::to_string(e.led) + " " + std::to_string(e.on) + " " +
           std::to_string(e.exception) + " " + std::to_string(e.entry) + " " + std::to_string(e.pc) + " " +
           std::to_string(e.exc_return);
}

Observed run_image(const ImageCase& c, bool fast_forward) {
    Board board(BoardOptions{.status_skip = c.status_skip, .fast_forward = fast_forward, .exception_events = true});
    board.load(c.image);
    Observed r;
    board.set_event_observer([&r](const BoardEvent& e) { r.events.push_back(describe(e)); });
    c.drive(board);
    r.serial = board.serial();
    r.instructions = board.cpu().instructions();
    r.exceptions = board.cpu().exceptions_taken();
    r.now = board.clock().now();
    r.ram.resize(kRamSize);
    EXPECT_TRUE(board.read_memory(kRamBase, r.ram));
    r.forwarded = board.cpu().passes_fast_forwarded();
    return r;
}

void run_ms(Board& b, std::uint64_t ms) { b.run_for_ns(ms * kMs); }

class FastForward : public ::testing::TestWithParam<ImageCase> {};

TEST_P(FastForward, ChangesNothingObservable) {
    const Observed on = run_image(GetParam(), true);
    const Observed off = run_image(GetParam(), false);
    EXPECT_EQ(off.forwarded, 0u);
    if (GetParam().forwards) {
        EXPECT_GT(on.forwarded, 0u);
    }
    EXPECT_EQ(on.instructions, off.instructions);
    EXPECT_EQ(on.exceptions, off.exceptions);
    EXPECT_EQ(on.now, off.now);
    EXPECT_EQ(on.ram, off.ram);
    ASSERT_EQ(on.events.size(), off.events.size());
    for (std::size_t i = 0; i < on.events.size(); ++i) ASSERT_EQ(on.events[i], off.events[i]) << "event " << i;
    ASSERT_EQ(on.serial.size(), off.serial.size());
    for (std::size_t i = 0; i < on.serial.size(); ++i) {
        EXPECT_EQ(on.serial[i].byte, off.serial[i].byte) << "byte " << i;
        EXPECT_EQ(on.serial[i].start, off.serial[i].start) << "byte " << i;
    }
}

void firmware_inputs(Board& b) {
    b.set_adc_volts(1.0);
    run_ms(b, 120);
    b.set_key(true);
    run_ms(b, 30);
    b.set_key(false);
    b.set_adc_volts(2.2);
    run_ms(b, 100);
}

void echo_inputs(Board& b) {
    run_ms(b, 5);
    const std::array<std::uint8_t, 5> hello{'h', 'e', 'l', 'l', 'o'};
    b.serial_receive(0, hello);
    run_ms(b, 10);
    b.serial_receive(1, hello);
    run_ms(b, 10);
}

void just_run(Board& b) { run_ms(b, 60); }

INSTANTIATE_TEST_SUITE_P(
    Images, FastForward,
    ::testing::Values(
        ImageCase{"firmware", testing::firmware_image(), true, true, firmware_inputs},
        ImageCase{"firmware_without_status_skip", testing::firmware_image(), false, true, firmware_inputs},
        ImageCase{"poll_loops", testing::test_image("poll_loops"), true, true, just_run},
        ImageCase{"poll_loops_without_status_skip", testing::test_image("poll_loops"), false, true, just_run},
        ImageCase{"chatter_without_status_skip", testing::test_image("chatter"), false, true, just_run},
        ImageCase{"echo", testing::test_image("echo"), true, false, echo_inputs},
        ImageCase{"echo_without_status_skip", testing::test_image("echo"), false, false, echo_inputs},
        ImageCase{"uart_irq_echo", testing::test_image("uart_irq_echo"), true, false, echo_inputs},
        ImageCase{"adc_burst", testing::test_image("adc_burst"), true, false, just_run},
        ImageCase{"timer_count", testing::test_image("timer_count"), true, false, just_run},
        ImageCase{"rtos", testing::test_image("rtos"), true, false, just_run}),
    testing::NameFrom<&ImageCase::name>{});

// With the status skip off, the poll of ADSTAT runs pass by pass or is
// fast-forwarded: either way its passes start 3 cycles apart (LDR, LSLS,
// BPL at one cycle each), the first 3 cycles after the conversion's start
// (STR, NOP, B), and the pass that sees DONE0 is the first to start once
// the conversion is over: 65 ADC clocks of PCLK = CCLK / 4, 260 cycles.
TEST(FastForward, ThePassThatSeesTheChangeComesAtItsCycle) {
    for (const bool fast_forward : {false, true}) {
        SCOPED_TRACE(fast_forward ? "fast-forward on" : "fast-forward off");
        Board board(BoardOptions{.status_skip = false, .fast_forward = fast_forward});
        board.load(testing::test_image("poll_loops"));
        ASSERT_EQ(board.run_to("adc_start", 1'000'000), Stop::Breakpoint);
        const Cycles start = board.clock().now();
        const std::uint64_t instructions = board.cpu().instructions();
        const std::uint64_t forwarded = board.cpu().passes_fast_forwarded();
        ASSERT_EQ(board.run_to("adc_done", 1'000'000), Stop::Breakpoint);
        // First pass at start + 3, the last at the first start + 3 + 3k at
        // or after start + 260: k = 86, start + 261; done 3 cycles on.
        EXPECT_EQ(board.clock().now() - start, 264u);
        EXPECT_EQ(board.cpu().instructions() - instructions, 3u + 87u * 3u);
        // Of the 86 passes before the end, the first two run (the second
        // finds how long ADSTAT stays), and so does the last: 83 are counted.
        if (fast_forward) {
            EXPECT_EQ(board.cpu().passes_fast_forwarded() - forwarded, 83u);
        }
    }
}

// The loops that may not be fast-forwarded leave what running each pass
// leaves: the counter its passes (one more than the 3-cycle passes before
// the conversion ends), the last ADSTAT stored, with DONE0.
TEST(FastForward, LoopsThatMayNotBeSkippedRunEveryPass) {
    Board board(BoardOptions{.status_skip = false});
    board.load(testing::test_image("poll_loops"));
    ASSERT_EQ(board.run_to("adc_wait", 1'000'000), Stop::Breakpoint);
    // The counter's pass is 4 cycles, and its first shares a block with the
    // start: some 260 / 4 passes before DONE0, counted one by one.
    const std::uint32_t counted = board.read_u32("counted");
    EXPECT_GE(counted, 260u / 4 - 5);
    EXPECT_LE(counted, 260u / 4 + 2);
    EXPECT_EQ(board.read_u32("stored") & 1u, 1u);
    EXPECT_EQ(board.cpu().passes_fast_forwarded(), 0u);
}

}  // namespace fast_forward_test
}  // namespace vboard
