// Watchdog timer WDT of the LPC17xx (0x40000000, window 0x4000): WDMOD, WDTC,
// WDFEED, WDTV, WDCLKSEL. Raises its interrupt line (IRQ 0) with WDINT and
// asks for a chip reset (Signal::Kind::ResetRequest, cause Watchdog) when it
// times out with WDRESET.
//
// Follows the chip: the counter counts the watchdog clock divided by 4 (the
// IRC's 4 MHz by default; WDCLKSEL 1 the WDT's PCLK, 2 the RTC's 32.768 kHz;
// WDCLKSEL bit 31 locks the choice until a reset). It starts with the first
// feed, 0xAA then 0x55 written to WDFEED, after WDEN is set, and each feed
// loads WDTV from WDTC; it times out WDTC x 4 watchdog clocks after the feed,
// setting WDTOF and WDINT. WDEN and WDRESET, once set, stay set until a reset;
// WDTOF is cleared by writing it 0, WDINT only by a reset (the interrupt
// keeps coming until the NVIC disables it). WDTC below 0xFF sets 0xFF. With
// the watchdog running, 0xAA written to WDFEED and then any other access to a
// watchdog register than 0x55 to WDFEED acts as a time-out at once. The
// block has no PCONP bit: it is always powered.
//
// Modelling choices: the counter is computed from the clock, never ticked.
// After a time-out without WDRESET the counter stands at 0 until the next
// feed. WDTOF survives the reset the watchdog itself caused and no other
// (unverified; kept in reset()). A feed error sets WDTOF as a time-out does
// (unverified; in feed_error()). A change of the WDT's PCLKSEL applies from
// the watchdog's last access.
//
// Not modelled: the abort of a feed sequence by an interrupt between its two
// writes (only watchdog register accesses break it), the synchronisation
// delay of a WDTV read, sleep and power-down. Registers answer 32-bit
// accesses only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "chip/clock.h"
#include "chip/diagnostics.h"
#include "chip/peripheral.h"
#include "chip/sc_model.h"

namespace vboard {

class Watchdog : public Peripheral {
public:
    static constexpr unsigned kIrq = 0;
    static constexpr std::uint32_t kMinimumTimeout = 0xFF;

    Watchdog(Clock& clock, Diagnostics& diag, const SystemControl& sc);

    std::string_view name() const override { return "wdt"; }
    std::optional<std::uint32_t> read(std::uint32_t offset, unsigned width) override;
    bool write(std::uint32_t offset, unsigned width, std::uint32_t value) override;
    std::optional<std::uint32_t> peek(std::uint32_t offset) const override;
    bool peekable(std::uint32_t) const override { return true; }
    Cycles next_event() const override;
    void sync() override;
    void reset() override;
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;

private:
    // Every field of the state, for save() and load().
    template <class Self>
    static auto state(Self& s);

    // Counter ticks (watchdog clock / 4) from the start of time to cycle `c`,
    // and the first cycle at which `ticks` have passed, for the source in use.
    std::uint64_t ticks_at(Cycles c) const;
    Cycles cycle_of(std::uint64_t ticks) const;
    bool running() const { return enabled_ && started_; }
    std::uint32_t counter() const;  // WDTV

    void feed();
    void feed_error();
    void time_out(const char* why);
    // Any watchdog register access but the feed's second write ends a feed
    // sequence begun with 0xAA.
    void break_feed_sequence();

    Clock& clock_;
    Diagnostics& diag_;
    const SystemControl& sc_;

    // Reset values in reset().
    bool enabled_, resets_, timed_out_flag_, interrupt_flag_;  // WDMOD: WDEN, WDRESET, WDTOF, WDINT
    std::uint32_t timeout_;  // WDTC
    std::uint32_t clksel_;   // WDCLKSEL
    bool started_;
    bool expired_;            // timed out since the last feed: the counter stands at 0
    std::uint32_t loaded_;    // WDTV at base_tick_
    std::uint64_t base_tick_;
    bool fed_aa_;
    bool caused_reset_ = false;
    bool line_ = false;
};

}  // namespace vboard
