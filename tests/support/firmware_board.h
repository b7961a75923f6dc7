// The firmware image on the board, for the tests that run it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "board.h"
#include "images.h"

namespace vboard::testing {

inline constexpr std::uint32_t kCoreHz = 72'000'000;
inline constexpr std::size_t kBannerBytes = 350;
inline constexpr std::uint64_t kMs = 1'000'000;  // ns

// One character at the line rate the firmware programs (DLL 59 at an 18 MHz
// peripheral clock): 10 bits of 16 x 59 peripheral clocks, in core cycles.
inline constexpr Cycles kCharCycles = 10 * 16 * 59 * 4;

class FirmwareBoard : public ::testing::Test {
protected:
    explicit FirmwareBoard(BoardOptions options = {}) : board(options) {}

    void SetUp() override { board.load(firmware_image()); }

    // Runs until UART0 has carried `count` bytes in all, or `budget_ns` passed.
    bool run_until_serial(std::size_t count, std::uint64_t budget_ns = 2'000 * kMs) {
        const std::uint64_t end = board.ns() + budget_ns;
        while (board.serial_text(0).size() < count && board.ns() < end)
            if (board.run_for_ns(kMs) != Stop::Limit) return false;
        return board.serial_text(0).size() >= count;
    }

    // Start-up done: the banner is out and the main loop is turning.
    void boot() {
        ASSERT_TRUE(run_until_serial(kBannerBytes)) << "no banner";
        ASSERT_EQ(board.run_for_ns(2 * kMs), Stop::Limit);
    }

    // UART0's bytes after the banner.
    std::string after_banner() const { return board.serial_text(0).substr(kBannerBytes); }

    Board board;
};

}  // namespace vboard::testing
