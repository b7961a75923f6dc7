// PWM1 of the LPC17xx (0x40018000, window 0x4000, interrupt 9): IR, TCR, TC,
// PR, PC, MCR, MR0-MR6, PCR, LER, CTCR and CCR, and the single-edge outputs
// PWM1.1 to PWM1.6 on P2.0 to P2.5 (PINSEL4 function 01).
//
// Follows the chip: the counter TC counts PCLK / (PR + 1), PCLK from PCLKSEL0
// bits 13:12, while TCR's counter enable is set, its counter reset clear and
// the block powered (PCONP bit 6). TC shows a value for one count; a match
// (TC becoming MRn) sets IR's bit for MRn with MCR's interrupt bit, stops the
// counter with its stop bit (TCR's enable cleared), and with its reset bit
// TC's next count is 0 instead. IR bits clear by writing 1; the interrupt
// line is high while any is set. In PWM mode (TCR bit 3) a write to MRn is
// held until the counter is reset by a match while LER's bit n is set; out of
// it, the new value applies at once. A single-edge output is high from the
// start of a period (TC 0) until TC reaches its MRn: high for MRn counts of
// every period of MR0 + 1 (MR0 resetting), always low with MRn 0, always high
// with MRn past the period's end.
//
// The counter is computed from the clock, not ticked: sync() takes the
// counts since the last look, one match that changes something at a time.
// Its next event is the next match that sets an IR bit, stops the counter or
// applies a latched MRn. Each output's duty (the share of each period it is
// high) is signalled whenever it changes (Signal::PinDuty), not its edges;
// with set_edge_signals(true) (a waveform is recorded) each edge is an event
// too and is signalled as the pin's level (Signal::PinLevel), at the first
// instruction boundary at or after it.
//
// Modelling choices (unverified): a resetting match leaves TC at its value
// for one count, as the timer chapter's TC sequence shows, so a period is
// MR0 + 1 counts (top_from); LER's bits clear once their values are taken;
// MRn reads the value last written. An
// output that the stopped counter leaves is held at its level (duty 0 or 1);
// with PWM mode off the outputs are low. An unpowered block reads 0 and
// ignores writes, with a warning.
//
// Not modelled: double-edge outputs (PCR's PWMSEL bits; a warning), counter
// mode (CTCR), the capture inputs (CCR is stored, CR0 and CR1 read 0), PWM1
// pins other than P2.0 to P2.5, the output's level read back through GPIO.
// Registers answer 32-bit accesses only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "chip/clock.h"
#include "chip/diagnostics.h"
#include "chip/peripheral.h"
#include "chip/pincon_model.h"
#include "chip/sc_model.h"

namespace vboard {

class Pwm : public Peripheral {
public:
    static constexpr unsigned kIrq = 9;
    static constexpr unsigned kOutputs = 6;     // PWM1.1 .. PWM1.6
    static constexpr unsigned kPort = 2;        // PWM1.n on P2.(n - 1)
    static constexpr unsigned kPinFunction = 1;

    Pwm(Clock& clock, Diagnostics& diag, const SystemControl& sc, const PinConnect& pincon);

    std::string_view name() const override { return "pwm1"; }
    std::optional<std::uint32_t> read(std::uint32_t offset, unsigned width) override;
    bool write(std::uint32_t offset, unsigned width, std::uint32_t value) override;
    Cycles next_event() const override;
    void sync() override;
    void reset() override;
    // The edge signals are the board's choice, not the chip's state: a
    // snapshot leaves them as they are.
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;
    std::optional<std::uint32_t> peek(std::uint32_t offset) const override;
    bool peekable(std::uint32_t) const override { return true; }

    // The chip calls these after PINCON writes, and when PCLKSEL or PCONP
    // changed (the counts until now at the old rate).
    void pins_changed();
    void clock_changed();
    // Each edge of an output as an event and a PinLevel signal (see above).
    void set_edge_signals(bool on);

    // Output n (1 to 6) on its pin: the share of each period it is high, or
    // none while its pin does not carry it.
    std::optional<double> duty(unsigned output) const;

private:
    static constexpr unsigned kMatches = 7;  // MR0 .. MR6

    // Every field of the chip's state, for save() and load().
    template <class Self>
    static auto state(Self& s);
    static constexpr std::uint32_t kTopOfCount = UINT32_MAX;

    bool counting() const;
    // The counting as the registers now set it, from the present on.
    void refresh();
    bool pwm_mode() const;
    bool drives(unsigned output) const;  // its pin carries it
    bool output_high(unsigned output) const;
    // The value after which TC counts 0 from `tc`: the first resetting match
    // at or after it, or the 32-bit counter's end.
    std::uint32_t top_from(std::uint32_t tc) const;
    // Counts from TC until it becomes `value`, or none.
    std::optional<std::uint64_t> counts_until(std::uint32_t value) const;
    std::uint32_t after_counts(std::uint64_t n) const;
    // The fewest counts until a match that changes the state (an IR bit set,
    // a stop, a latched value applied), or with `edges` an output's edge.
    std::optional<std::uint64_t> counts_to_next(bool edges) const;
    void advance(Cycles to);
    void reached(std::uint32_t tc, bool period_start);
    void update();  // the interrupt line, the duties and the edges signalled

    Clock& clock_;
    Diagnostics& diag_;
    const SystemControl& sc_;
    const PinConnect& pincon_;

    // Reset values in reset().
    std::uint32_t ir_, tcr_, tc_, pr_, mcr_, pcr_, ler_, ctcr_, ccr_;
    std::array<std::uint32_t, kMatches> mr_;       // in effect
    std::array<std::uint32_t, kMatches> written_;  // as last written
    // Counting: core cycles per count and whether it counts, as at the last
    // sync; the cycles since the last count then.
    Cycles synced_at_ = 0;
    Cycles count_cycles_;
    Cycles phase_ = 0;
    bool counting_;

    bool edges_ = false;
    bool line_ = false;
    std::array<std::optional<double>, kOutputs> signalled_duty_{};
    std::array<std::optional<bool>, kOutputs> signalled_level_{};
};

}  // namespace vboard
