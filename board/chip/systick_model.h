// SysTick timer of the Cortex-M3 (0xE000E010, window 0x10): CTRL, LOAD, VAL,
// CALIB. Raises the SysTick exception through the board's exception lines.
//
// Follows the architecture: the 24-bit counter counts the core clock down
// from LOAD and reloads on the clock after it reads 0, so the period is
// LOAD + 1 cycles. Counting from 1 to 0 sets COUNTFLAG (cleared by reading
// CTRL or writing VAL) and, with TICKINT, pends the exception. Any write to
// VAL clears it and COUNTFLAG; the counter reloads on the next clock. A new
// LOAD applies at the next reload. LOAD = 0 stops the counter once it is 0.
// ENABLE 0 holds VAL where it is.
//
// The counter is computed from the clock, not ticked: sync() counts the
// wraps since the last look, and pends once however many passed (the core
// coalesces a pending exception) while wraps() counts each.
//
// CALIB reads the LPC17xx's value: NOREF 0 (a reference clock exists), SKEW
// 0, TENMS 999'999 (10 ms at 100 MHz).
//
// Modelling choices: the external reference (CLKSOURCE 0) is not modelled:
// the core clock is counted instead, with a warning. Registers answer 32-bit
// accesses only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "chip/clock.h"
#include "chip/diagnostics.h"
#include "chip/exceptions.h"
#include "chip/peripheral.h"

namespace vboard {

class SysTick : public Peripheral {
public:
    static constexpr std::uint32_t kCalib = 0x000F'423F;

    SysTick(Clock& clock, Diagnostics& diag, ExceptionLines& lines);

    std::string_view name() const override { return "systick"; }
    std::optional<std::uint32_t> read(std::uint32_t offset, unsigned width) override;
    std::optional<std::uint32_t> peek(std::uint32_t offset) const override;
    bool peekable(std::uint32_t) const override { return true; }
    bool write(std::uint32_t offset, unsigned width, std::uint32_t value) override;
    Cycles next_event() const override;
    void sync() override;
    void reset() override;
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;

    // Every 1 -> 0 count since reset, up to the clock's present time.
    std::uint64_t wraps() const;

private:
    // Every field of the state, for save() and load().
    template <class Self>
    static auto state(Self& s);
    // The counter from the last sync on: it read sync_val_ at cycle synced_at_.
    std::uint32_t value_at(Cycles t) const;
    std::uint64_t wraps_until(Cycles t) const;
    Cycles next_wrap() const;
    Cycles period() const { return Cycles{load_} + 1; }

    Clock& clock_;
    Diagnostics& diag_;
    ExceptionLines& lines_;

    // Reset values in reset().
    bool enabled_, tickint_, clksource_, countflag_;
    std::uint32_t load_;
    Cycles synced_at_;
    std::uint32_t sync_val_;
    std::uint64_t wraps_;  // counted up to synced_at_
};

}  // namespace vboard
