// A board made after another on the same thread runs on the engine that one
// left (the core keeps it rather than open a new one, for `vboard test`):
// what it does must be what a board on a fresh engine does. Each scenario of
// a small set runs once on a thread of its own (a fresh engine) and once on a
// thread whose board before it ran code it wrote into both RAMs, or besides
// left all it could behind (flash and the boot ROM patched, a breakpoint and
// a watchpoint set, a run stopped midway), or ran the same scenario (what
// the engine translated of flash is kept for it), or ran the same image but
// changed its code in flash and ran that; their traces, every peripheral
// access and every board event with its time, every byte of memory at the
// end, must be the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board.h"
#include "images.h"

namespace vboard {
namespace engine_reuse_test {

constexpr std::uint64_t kMs = 1'000'000;

struct ReuseCase {
    const char* name;
    std::function<void(Board&)> run;
};

// Every access and event, one line each, and where the core ended.
std::string traced(const std::function<void(Board&)>& run) {
    Board board;
    std::ostringstream out;
    board.set_access_observer([&](const BusAccess& a) {
        out << (a.write ? "W " : "R ") << std::hex << a.address << " " << a.width << " " << a.value << std::dec
            << " @" << a.when << "\n";
    });
    board.set_event_observer([&](const BoardEvent& e) {
        out << "E " << static_cast<int>(e.kind) << " " << e.t_ns << " " << e.port << " " << int{e.byte} << " " << e.led
            << " " << e.on << " " << e.fault.kind << "\n";
    });
    run(board);
    // And every byte of memory, as a hash: flash, the boot ROM, the RAMs.
    for (const auto& [base, size] : {std::pair{0x0000'0000u, 0x8'0000u}, {0x1FFF'0000u, 0x2000u},
                                    {0x1000'0000u, 0x8000u}, {0x2007'C000u, 0x8000u}}) {
        std::vector<std::uint8_t> bytes(size);
        EXPECT_TRUE(board.read_memory(base, bytes));
        std::uint64_t hash = 0xCBF2'9CE4'8422'2325;  // FNV-1a
        for (const std::uint8_t b : bytes) hash = (hash ^ b) * 0x100'0000'01B3;
        out << "memory " << std::hex << base << " " << hash << std::dec << "\n";
    }
    out << "end " << board.clock().now() << " " << board.cpu().instructions() << " "
        << board.cpu().exceptions_taken() << " pc " << std::hex << board.cpu().reg(CoreReg::PC) << " sp "
        << board.cpu().reg(CoreReg::SP) << "\n";
    return out.str();
}

// Boards before it, whose engine goes to the next: one that ran code it
// wrote into both RAMs, and one that left all it could behind besides.
void ran_code_in_ram(Board& board) {
    board.load(testing::test_image("ram_code"));
    ASSERT_EQ(board.run_to("idle", 10'000), Stop::Breakpoint);
    ASSERT_TRUE(board.call("rewrite_each_turn", {board.symbol("ram_code").address, 5}, 100'000).ok);
    ASSERT_TRUE(board.call("replace_and_call", {0x2007'C000}, 100'000).ok);
}

void left_everything_behind(Board& board) {
    ran_code_in_ram(board);
    const std::uint32_t local = board.symbol("ram_code").address;
    const std::uint8_t junk[] = {0xAA, 0x55, 0xAA, 0x55};
    ASSERT_TRUE(board.cpu().patch_memory(0x0004'0000, junk, sizeof junk));  // flash beyond any image here
    ASSERT_TRUE(board.cpu().patch_memory(0x1FFF'0100, junk, sizeof junk));  // the boot ROM
    board.add_breakpoint(board.symbol("idle").address);
    ASSERT_TRUE(board.add_watchpoint({local, 4, WatchKind::Write}));
    board.run_until(board.clock().now() + 5'000);
}

std::string on_fresh_thread(const std::function<void(Board&)>& run) {
    std::string trace;
    std::thread([&] { trace = traced(run); }).join();
    return trace;
}

// The firmware with its SysTick handler made a branch to itself, run until
// the engine has translated that.
void ran_the_firmware_with_its_code_changed(Board& board) {
    board.load(testing::firmware_image());
    board.run_for_ns(5 * kMs);
    const std::uint8_t branch_to_self[] = {0xFE, 0xE7};
    ASSERT_TRUE(board.write_memory(board.symbol("SysTick_Handler").address & ~1u, branch_to_self));
    board.run_for_ns(5 * kMs);
}

std::string after(const std::function<void(Board&)>& before, const std::function<void(Board&)>& run) {
    std::string trace;
    std::thread([&] {
        {
            Board board;
            before(board);
        }
        trace = traced(run);
    }).join();
    return trace;
}

class EngineReuse : public ::testing::TestWithParam<ReuseCase> {};

TEST_P(EngineReuse, RunsAsOnAFreshEngineAfterABoardThatRanCodeInRam) {
    const std::string fresh = on_fresh_thread(GetParam().run);
    ASSERT_FALSE(fresh.empty());
    EXPECT_EQ(after(ran_code_in_ram, GetParam().run), fresh);
}

TEST_P(EngineReuse, RunsAsOnAFreshEngineAfterABoardThatLeftEverythingBehind) {
    const std::string fresh = on_fresh_thread(GetParam().run);
    ASSERT_FALSE(fresh.empty());
    EXPECT_EQ(after(left_everything_behind, GetParam().run), fresh);
}

TEST_P(EngineReuse, RunsAsOnAFreshEngineAfterABoardThatRanTheSame) {
    const std::string fresh = on_fresh_thread(GetParam().run);
    ASSERT_FALSE(fresh.empty());
    EXPECT_EQ(after(GetParam().run, GetParam().run), fresh);
}

TEST(EngineReuseOfFlash, RunsTheImageAsLoadedAfterABoardThatChangedItsCodeInFlash) {
    const auto firmware = [](Board& b) {
        b.load(testing::firmware_image());
        b.run_for_ns(30 * kMs);
    };
    const std::string fresh = on_fresh_thread(firmware);
    ASSERT_NE(fresh.find("E 0 "), std::string::npos) << "the banner's bytes";
    EXPECT_EQ(after(ran_the_firmware_with_its_code_changed, firmware), fresh);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, EngineReuse,
    ::testing::Values(
        ReuseCase{"FirmwareWithAKeyPressAndTheAnalogInput",
                  [](Board& b) {
                      b.load(testing::firmware_image());
                      b.run_for_ns(250 * kMs);
                      b.set_key(true);
                      b.run_for_ns(60 * kMs);
                      b.set_key(false);
                      b.set_adc_volts(1.2);
                      b.run_for_ns(150 * kMs);
                  }},
        ReuseCase{"ExceptionsImage",
                  [](Board& b) {
                      b.load(testing::test_image("exceptions"));
                      b.run_for_ns(20 * kMs);
                  }},
        ReuseCase{"CodeWrittenIntoRam",
                  [](Board& b) {
                      b.load(testing::test_image("ram_code"));
                      b.run_to("idle", 10'000);
                      const CallResult r = b.call("replace_and_call", {0x2007'C000}, 100'000);
                      EXPECT_EQ(r.value, 0x0201u);
                  }},
        ReuseCase{"RtosImage",
                  [](Board& b) {
                      b.load(testing::test_image("rtos"));
                      b.run_for_ns(30 * kMs);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace engine_reuse_test
}  // namespace vboard
