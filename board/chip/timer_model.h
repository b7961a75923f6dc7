// TIMER0 to TIMER3 of the LPC17xx (0x40004000, 0x40008000, 0x40090000,
// 0x40094000; window 0x4000 each): the 32-bit timer counter TC with its
// prescaler, four match registers and the external match register. Raises
// its interrupt line (IRQ 1 to 4) while any IR bit is set.
//
// Follows the chip: the prescale counter PC counts PCLK (the timer's PCLKSEL
// field) while TCR.enable is 1 and TCR.reset is 0; on the PCLK after PC
// equals PR it goes back to 0 and TC counts one, so TC counts PCLK / (PR + 1).
// TCR.reset holds TC and PC at 0 until it is written 0 again. A match of MRn
// acts on the count that ends TC's stay at MRn's value: with MCR's reset bit
// TC goes to 0 instead of MRn + 1 (the period is MRn + 1 counts), with its
// stop bit TC stays, PC goes to 0 and TCR.enable to 0, with its interrupt bit
// IR bit n is set; and EMR's EMCn field clears, sets or toggles EMn. IR bits
// clear by writing 1. EMR's EM bits are the match outputs' levels. Reset: every
// register 0. The block counts only while powered (PCONP TIM0 1, TIM1 2, TIM2
// 22, TIM3 23); unpowered it reads 0 and ignores writes, with a warning.
//
// Modelling choices: the counter is computed from the clock, never ticked:
// sync() counts the PCLK edges (whole core cycles a multiple of the divider)
// since the last look and goes from one match to the next; once a reset match
// makes TC periodic, whole periods are taken at once. next_event() is the
// count at which an IR bit that is clear would be set. A change of PCLKSEL
// or PCONP applies from the timer's last access. IR bits are set only by
// matches whose MCR interrupt bit is 1 (unverified; kept in apply_match).
//
// Not modelled: counter mode (CTCR 1 to 3: the count inputs are not on this
// board; the counter stands still, with a warning), capture (CCR is stored,
// CR0 and CR1 read 0: the capture pins are not on this board), the MATn.m
// pins (EMR's levels reach no pin), DMA requests. Registers answer 32-bit
// accesses only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "chip/clock.h"
#include "chip/diagnostics.h"
#include "chip/peripheral.h"
#include "chip/sc_model.h"

namespace vboard {

class Timer : public Peripheral {
public:
    static constexpr unsigned kMatches = 4;

    Timer(unsigned index, Clock& clock, Diagnostics& diag, const SystemControl& sc);

    std::string_view name() const override { return name_; }
    std::optional<std::uint32_t> read(std::uint32_t offset, unsigned width) override;
    bool write(std::uint32_t offset, unsigned width, std::uint32_t value) override;
    std::optional<std::uint32_t> peek(std::uint32_t offset) const override;
    bool peekable(std::uint32_t) const override { return true; }
    Cycles next_event() const override;
    void sync() override;
    void reset() override;
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;

    unsigned irq() const { return 1 + index_; }

private:
    // Every field of the state, for save() and load().
    template <class Self>
    static auto state(Self& s);

    // What a count changes: TC, the interrupt flags, the match outputs, and
    // whether the timer still runs (a stop match clears TCR.enable).
    struct Count {
        std::uint32_t tc;
        std::uint8_t ir;
        std::uint8_t em;
        bool running;
    };

    bool powered() const;
    bool counting() const;
    std::uint64_t divider() const;  // core cycles a PCLK
    std::uint64_t prescale() const { return std::uint64_t{pr_} + 1; }
    unsigned mcr_bits(unsigned n) const { return (mcr_ >> (3 * n)) & 7; }
    unsigned emc(unsigned n) const { return (emr_ >> (4 + 2 * n)) & 3; }
    bool acts_on(unsigned n) const { return mcr_bits(n) != 0 || emc(n) != 0; }

    // Counts from the present TC to the count that acts on the next match
    // (at least 1), or none when no match acts.
    std::optional<std::uint64_t> counts_to_match(std::uint32_t tc) const;
    // The match at s.tc: its actions, then TC's next value. True on a reset.
    bool apply_match(Count& s) const;
    void advance(Count& s, std::uint64_t counts) const;
    // One period from TC 0 to the reset match after it; none if it stops.
    std::optional<std::uint64_t> period() const;
    void take_periods(Count& s, std::uint64_t periods, std::uint64_t length) const;

    void update_line();
    void guest_error(const std::string& what) const;

    const unsigned index_;
    const std::string name_;
    Clock& clock_;
    Diagnostics& diag_;
    const SystemControl& sc_;

    // Reset values in reset().
    Count state_;
    std::uint32_t tcr_;  // enable (bit 0) as written; a stop match clears it (state_.running)
    std::uint32_t pr_, pc_, mcr_, ccr_, emr_, ctcr_;
    std::array<std::uint32_t, kMatches> mr_;
    Cycles synced_at_;
    bool line_ = false;
};

}  // namespace vboard
