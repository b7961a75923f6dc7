// Every peripheral register access the firmware makes, in order, with its
// cycle: for tests that check what was written, in which order and when.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "board.h"

namespace vboard::testing {

// Register blocks the firmware's spine uses.
inline constexpr std::uint32_t kScBase = 0x400F'C000;
inline constexpr std::uint32_t kPinConnectBase = 0x4002'C000;
inline constexpr std::uint32_t kUart0Base = 0x4000'C000;
inline constexpr std::uint32_t kUart1Base = 0x4001'0000;
inline constexpr std::uint32_t kUartWindow = 0x4000;
inline constexpr std::uint32_t kSysTickCtrl = 0xE000'E010;
inline constexpr std::uint32_t kSysTickLoad = 0xE000'E014;
inline constexpr std::uint32_t kSysTickVal = 0xE000'E018;
inline constexpr std::uint32_t kSysTickPriority = 0xE000'ED23;  // SHPR3's top byte

class AccessLog {
public:
    // Takes the board's access observer for as long as the log lives.
    explicit AccessLog(Board& board) {
        board.set_access_observer([this](const BusAccess& a) { accesses_.push_back(a); });
    }
    AccessLog(const AccessLog&) = delete;
    AccessLog& operator=(const AccessLog&) = delete;

    const std::vector<BusAccess>& all() const { return accesses_; }
    void clear() { accesses_.clear(); }

    // The writes into [base, base + size), in order.
    std::vector<BusAccess> writes_within(std::uint32_t base, std::uint32_t size) const {
        std::vector<BusAccess> out;
        for (const BusAccess& a : accesses_)
            if (a.write && a.address - base < size) out.push_back(a);
        return out;
    }

    // The first write to `address`, if any.
    std::optional<BusAccess> first_write(std::uint32_t address) const {
        for (const BusAccess& a : accesses_)
            if (a.write && a.address == address) return a;
        return std::nullopt;
    }

private:
    std::vector<BusAccess> accesses_;
};

}  // namespace vboard::testing
