// Each model's registers reached through the core, at the addresses of the
// chip's memory map (UM10360), on an engine opened for the board and on one a
// board before left behind: a word written to a read/write register of every
// model reads back from that register alone once all are written, and the
// space beside a model's registers answers as no register.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "board.h"
#include "hex.h"
#include "images.h"

namespace vboard {
namespace peripheral_windows_test {

struct Register {
    const char* name;
    std::uint32_t address, value;  // written, and read back
};

// Plain read/write registers, one (or two) a model, with values that fit
// their fields; first PCONP, which powers the ADC, RIT, TIMER2 and TIMER3
// too (bits 12, 16, 22, 23; off at reset, when they read 0).
constexpr Register kRegisters[] = {
    {"PCONP", 0x400F'C0C4, 0x0428'87DE | 1u << 12 | 1u << 16 | 1u << 22 | 1u << 23},
    {"FIO0DIR", 0x2009'C000, 0x0000'F00F},   {"T0MR0", 0x4000'4018, 0x1111'0000},
    {"T1MR0", 0x4000'8018, 0x2222'0000},     {"U0SCR", 0x4000'C01C, 0x5A},
    {"U1SCR", 0x4001'001C, 0xA5},            {"PWM1MR0", 0x4001'8018, 0x3333'0000},
    {"PINMODE0", 0x4002'C040, 0xAAAA'AAAA},  {"AD0INTEN", 0x4003'400C, 0x0FF},
    {"DACR", 0x4008'C000, 0x0001'FFC0},      {"T2MR0", 0x4009'0018, 0x4444'0000},
    {"T3MR0", 0x4009'4018, 0x5555'0000},     {"RICOMPVAL", 0x400B'0000, 0x6666'0000},
    {"STRELOAD", 0xE000'E014, 0x00AB'CDEF},  {"IPR0", 0xE000'E400, 0x0810'2018},
    {"SHPR1", 0xE000'ED18, 0x00F8'F0E8},
};

// Beside a model's registers, inside the engine region that holds them.
constexpr std::uint32_t kNoRegister[] = {
    0x2009'C0A0,  // past GPIO's FIO registers, in its window
    0x4002'C080,  // past PINCON's registers, in its 16 KiB slot
    0x4001'4004,  // a reserved slot of APB0
    0xE000'E020,  // past SysTick's, inside the NVIC's window
};

class PeripheralWindows : public ::testing::Test {
protected:
    static void check(Board& board) {
        board.load(testing::test_image("poke"));
        ASSERT_EQ(board.run_to("idle", 10'000), Stop::Breakpoint);
        for (const Register& r : kRegisters) {
            const CallResult w = board.call("poke", {r.address, r.value}, 10'000);
            ASSERT_TRUE(w.ok) << r.name << ": " << w.error;
        }
        for (const Register& r : kRegisters) {
            const CallResult v = board.call("peek", {r.address}, 10'000);
            ASSERT_TRUE(v.ok) << r.name << ": " << v.error;
            EXPECT_EQ(v.value, r.value) << r.name << " at " << hex(r.address);
        }
        for (const std::uint32_t address : kNoRegister) {
            const CallResult v = board.call("peek", {address}, 10'000);
            ASSERT_TRUE(v.ok) << hex(address) << ": " << v.error;
            EXPECT_EQ(v.value, 0u) << hex(address);
            EXPECT_TRUE(board.diagnostics().contains("bus: no register answers the read of 4 bytes at " +
                                                     hex(address)))
                << hex(address);
        }
    }
};

TEST_F(PeripheralWindows, EachModelsRegistersAndTheSpaceBesideThemOnAFreshAndAKeptEngine) {
    {
        // The second of two boards alive at once opens an engine of its own.
        auto first = std::make_unique<Board>();
        auto fresh = std::make_unique<Board>();
        check(*fresh);
    }
    Board kept;  // takes the engine a board above left behind
    check(kept);
}

}  // namespace peripheral_windows_test
}  // namespace vboard
