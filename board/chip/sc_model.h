// System control block SC of the LPC17xx (0x400FC000, window 0x4000): the
// clock sources, PLL0 and PLL1 with their feed sequence, the CPU clock
// divider, the peripheral clock dividers and peripheral power (PCONP).
//
// Follows the chip: PLLxCON/PLLxCFG changes take effect only after 0xAA then
// 0x55 written to the PLL's feed register with no other SC write between
// them; PLLxSTAT shows the values in effect. A feed applies a pending
// PLLxCFG only while that PLL is disabled and disconnected (the manual's
// set-up sequence: the configuration with a feed of its own, the enable with
// a later one). The core clock is
// Fin / (CCLKSEL + 1), or Fcco / (CCLKSEL + 1) while PLL0 is enabled,
// connected and locked, with Fin from CLKSRCSEL (IRC 4 MHz, main oscillator
// 12 MHz, RTC 32.768 kHz). Every change of it is handed to the clock.
//
// Modelling choices:
// - The main oscillator is ready (SCS.OSCSTAT) kOscStartupUs after OSCEN is
//   set; a PLL locks kPllLockUs after the feed that enables it or changes its
//   configuration, or after its input oscillator becomes ready. Both delays
//   are turned into core cycles at the core clock of the moment they start.
// - Merged set-up steps, whose effect the chip leaves undefined, warn once
//   each, naming the rule: a feed that applies a new PLLxCFG and the enable
//   together applies both; a new PLLxCFG fed while the PLL is enabled or
//   connected stays pending until a feed while it is off.
// - A PLL whose Fcco is out of range (PLL0 275..550 MHz, PLL1 156..320 MHz)
//   still locks, with a warning.
// - The main oscillator selected while it is not running: the IRC stands in
//   for it, with a warning, until the oscillator is ready.
// - MEMMAP resets to 1 (user flash at 0, as the boot ROM leaves it).
// - RSID (reset source): POR from power-on, EXTR after the reset pin, WDTR
//   after a watchdog reset, each cleared by writing it 1 and kept by resets;
//   AIRCR.SYSRESETREQ sets none of them (unverified; in record_reset).
// - PLL1's register layout (unverified, kept in the Pll1 constants) and the
//   PCLKSEL field places of UART0, UART1, DAC, ADC (unverified, kPclk*).
//
// Fast-forward (read_steady_until): a read of a register but the feeds
// stays as it is until the lock it waits for (PLLxSTAT.PLOCK) or the
// oscillator's start-up (SCS.OSCSTAT), or for good; not while a read would
// warn (the oscillator selected and not running, the core clock too fast).
//
// Not modelled: power-down and sleep modes (PCON is stored), CLKOUT, the USB
// clock from PLL1, flash wait states (FLASHCFG is stored), switching off the
// oscillator under a running PLL. Registers answer 32-bit accesses only.
#pragma once

#include <cstdint>
#include <tuple>
#include <optional>
#include <string>

#include "chip/clock.h"
#include "chip/diagnostics.h"
#include "chip/peripheral.h"

namespace vboard {

class SystemControl : public Peripheral {
public:
    // Two-bit fields of PCLKSEL0 (0..15) and PCLKSEL1 (16..31).
    static constexpr unsigned kPclkWdt = 0;
    static constexpr unsigned kPclkTimer0 = 1;
    static constexpr unsigned kPclkTimer1 = 2;
    static constexpr unsigned kPclkUart0 = 3;
    static constexpr unsigned kPclkUart1 = 4;
    static constexpr unsigned kPclkPwm1 = 6;
    static constexpr unsigned kPclkDac = 11;
    static constexpr unsigned kPclkAdc = 12;
    static constexpr unsigned kPclkTimer2 = 16 + 6;
    static constexpr unsigned kPclkTimer3 = 16 + 7;
    static constexpr unsigned kPclkRit = 16 + 13;

    // Bits of PCONP.
    static constexpr unsigned kPconpTimer0 = 1;
    static constexpr unsigned kPconpTimer1 = 2;
    static constexpr unsigned kPconpUart0 = 3;
    static constexpr unsigned kPconpUart1 = 4;
    static constexpr unsigned kPconpPwm1 = 6;
    static constexpr unsigned kPconpAdc = 12;
    static constexpr unsigned kPconpGpio = 15;
    static constexpr unsigned kPconpRit = 16;
    static constexpr unsigned kPconpTimer2 = 22;
    static constexpr unsigned kPconpTimer3 = 23;

    static constexpr std::uint32_t kIrcHz = 4'000'000;
    static constexpr std::uint32_t kMainOscHz = 12'000'000;
    static constexpr std::uint32_t kRtcOscHz = 32'768;
    static constexpr unsigned kOscStartupUs = 500;
    static constexpr unsigned kPllLockUs = 100;

    SystemControl(Clock& clock, Diagnostics& diag);

    std::string_view name() const override { return "sc"; }
    std::optional<std::uint32_t> read(std::uint32_t offset, unsigned width) override;
    std::optional<std::uint32_t> peek(std::uint32_t offset) const override;
    bool peekable(std::uint32_t) const override { return true; }
    bool write(std::uint32_t offset, unsigned width, std::uint32_t value) override;
    Cycles next_event() const override;
    Cycles read_steady_until(std::uint32_t offset, unsigned width) const override;
    void sync() override;
    // The core clock falls back to the IRC, from now on.
    void reset() override;
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;

    // RSID's record of a reset: EXTR for the reset pin, WDTR for the
    // watchdog; SYSRESETREQ sets none (unverified).
    void record_reset(ResetCause cause);

    std::uint32_t core_hz() const;
    // Divider of the peripheral clock from the core clock: 4, 1, 2 or 8.
    unsigned pclk_divider(unsigned field) const {  // inline: the ADC asks on every start
        constexpr unsigned kDividers[4] = {4, 1, 2, 8};
        return kDividers[(pclksel_[field / 16] >> (2 * (field % 16))) & 3];
    }
    bool powered(unsigned pconp_bit) const { return (pconp_ >> pconp_bit) & 1; }

private:
    // Every field of the state, for save() and load().
    template <class Self>
    static auto state(Self& s);
    // The two PLLs differ only in their register layout and input.
    struct Pll {
        std::uint32_t con_written = 0, cfg_written = 0;  // PLLxCON, PLLxCFG
        std::uint32_t con = 0, cfg = 0;                  // in effect since the last feed
        bool fed_aa = false;                             // last SC write was 0xAA to the feed
        Cycles lock_at = kNever;
        template <class Self>
        static auto state(Self& s) { return std::tie(s.con_written, s.cfg_written, s.con, s.cfg, s.fed_aa, s.lock_at); }
        bool enabled() const { return con & 1; }
        bool connected() const { return con & 2; }
    };

    bool osc_running() const { return osc_ready_at_ <= clock_.now(); }
    bool osc_selected() const { return (clksrcsel_ & 3) == 1; }
    std::uint32_t pll0_input_hz() const;
    std::uint64_t pll0_fcco_hz() const;
    bool pll0_drives_core() const;
    Cycles cycles_after_us(unsigned us) const;

    void write_feed(Pll& pll, std::uint32_t value, bool is_pll0);
    void apply_feed(Pll& pll, bool is_pll0);
    void check_fcco(bool is_pll0, const Pll& pll);
    std::uint32_t pll0_stat() const;
    std::uint32_t pll1_stat() const;
    void update_core_clock();

    void guest_error(const std::string& what) const;
    void unimplemented(const std::string& what) const;

    Clock& clock_;
    Diagnostics& diag_;

    // Reset values in reset().
    std::uint32_t flashcfg_;
    Pll pll0_, pll1_;
    std::uint32_t pcon_;
    std::uint32_t pconp_;
    std::uint32_t cclkcfg_;
    std::uint32_t clksrcsel_;
    std::uint32_t scs_;  // OSCRANGE and OSCEN as written; OSCSTAT is derived
    Cycles osc_ready_at_;
    std::uint32_t pclksel_[2];
    std::uint32_t clkoutcfg_;
    std::uint32_t memmap_;
    Cycles synced_at_;
    std::uint32_t rsid_;  // since power-on: a reset leaves it
};

}  // namespace vboard
