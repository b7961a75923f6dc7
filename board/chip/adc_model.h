// The 12-bit ADC of the LPC17xx (0x40034000, window 0x4000): ADCR, ADGDR,
// ADINTEN, ADDR0..7, ADSTAT, ADTRM, with software-started conversions of the
// eight inputs AD0.0..AD0.7.
//
// Follows the chip: the block needs PCONP bit 12 (unpowered it reads 0 and
// ignores writes) and PDN = 1 to convert. Every conversion takes 65 ADC
// clocks, 65 x (CLKDIV + 1) x the ADC's PCLK divider in core cycles. Writing
// ADCR with START = 001 starts one conversion. On completion ADDRn gets
// RESULT and DONE, and OVERRUN when it overwrites a DONE result nobody read;
// ADDRn's flags clear only by reading ADDRn. ADGDR holds the latest result of
// any channel; its DONE clears by reading ADGDR and by writing ADCR. Writing
// ADCR while a software-started conversion runs abandons it (and starts a new
// one with START = 001). ADSTAT mirrors the DONE and OVERRUN flags, with
// ADINT set while a DONE flag enabled in ADINTEN (bits 7:0 per channel,
// ADGINTEN bit 8 for ADGDR's) stands.
//
// Burst (ADCR.BURST with START = 000): conversions follow one another without
// a gap, each of the selected channels in turn from the lowest, round and
// round. Clearing BURST lets the conversion under way complete and starts no
// other. With START not 000 nothing starts, with a warning.
//
// Interrupt (IRQ 22): the line is ADINT, a level. In software mode it moves
// when a conversion completes or a read clears a flag. In burst mode the
// conversions are computed when the model is looked at, not each as it
// happens: next_event() names the next completion only while the line is low
// and a DONE flag it could raise is enabled.
//
// Inputs: set_volts() per channel; code = floor(V x 4096 / kVrefVolts),
// clipped to 0..4095, taken when the conversion completes. queue_codes()
// hands a channel exact codes for its next completed conversions, whatever
// its pin carries (abandoned conversions take none).
//
// Modelling choices: ADCR resets with SEL = channel 0 (unverified). With
// several SEL bits in software mode the lowest selected channel is
// converted, with a warning. A channel whose pin does not select its AD0.n
// function converts as 0 V. An ADCR write that keeps BURST set leaves the
// conversion under way running; the channels after it follow the new SEL.
// Setting BURST abandons a software-started conversion. A change of the
// ADC's clock during a burst applies to every conversion not yet looked at.
//
// Status skip: reading the DONE flag a poll waits for (ADSTAT's or ADDRn's
// for the channel being converted, ADGDR's; in burst mode ADDRn's for any
// selected channel) while it is 0 moves the clock to that completion.
//
// Fast-forward (read_steady_until): in software mode, a read that clears no
// flag and waits for no skip stays as it is until the conversion under way
// completes (65 ADC clocks after its start), or for good with none under
// way; a burst, computed only when looked at, is not told ahead.
//
// Not modelled: starts on an edge, DMA, trimming (ADTRM is stored, reset 0),
// power removed during a conversion. Registers answer 32-bit accesses only.
#pragma once

#include <array>
#include <cstdint>
#include <tuple>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "chip/clock.h"
#include "chip/diagnostics.h"
#include "chip/peripheral.h"
#include "chip/pincon_model.h"
#include "chip/sc_model.h"

namespace vboard {

class Adc final : public Peripheral {
public:
    static constexpr unsigned kChannels = 8;
    static constexpr double kVrefVolts = 3.3;
    static constexpr unsigned kClocksPerConversion = 65;
    static constexpr std::uint32_t kMaxAdcClockHz = 13'000'000;
    static constexpr unsigned kIrq = 22;

    Adc(Clock& clock, Diagnostics& diag, const SystemControl& sc, const PinConnect& pincon);

    std::string_view name() const override { return "adc"; }
    std::optional<std::uint32_t> read(std::uint32_t offset, unsigned width) override;
    bool write(std::uint32_t offset, unsigned width, std::uint32_t value) override;
    Cycles next_event() const override;
    Cycles read_steady_until(std::uint32_t offset, unsigned width) const override;
    // Most calls find nothing due: that test stays inline.
    void sync() override {
        if (running_ && done_at_ <= clock_.now()) complete_due();
    }
    // The inputs' voltages and queued codes stay: they come from outside.
    void reset() override;
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;

    // Conversions completed before now took the voltage before.
    void set_volts(unsigned channel, double volts);
    void queue_codes(unsigned channel, std::vector<std::uint16_t> codes);
    std::uint64_t conversions() const { return conversions_; }
    bool interrupt_line() const { return irq_line_; }

    static std::uint16_t code_for(double volts);

private:
    // Every field of the state, for save() and load().
    template <class Self>
    static auto state(Self& s);

    bool powered() const { return sc_.powered(SystemControl::kPconpAdc); }
    bool pin_selected(unsigned channel) const;
    Cycles adc_clock_divider() const;  // core cycles an ADC clock
    Cycles conversion_cycles() const;
    // The same for a conversion that starts now, with a warning when the
    // ADC clock is above 13 MHz.
    Cycles starting_conversion_cycles() const;
    void start_conversion();
    void start_burst();
    void complete();
    void complete_due();
    void skip_whole_rounds();
    unsigned next_selected(unsigned after) const;
    Cycles completion_of(unsigned channel) const;
    Cycles poll_waits_until(std::uint32_t offset) const;
    // ADINT, the line's level: a DONE flag enabled in ADINTEN.
    bool adint() const;
    // After a change of a DONE flag or of ADINTEN, the only things the line
    // follows.
    void update_interrupt();
    std::optional<std::uint32_t> peek(std::uint32_t offset) const override;
    bool peekable(std::uint32_t) const override { return true; }
    std::uint32_t adstat() const;
    // ADDRn's or ADGDR's RESULT and flags (bits 15:4, 30, 31).
    std::uint32_t result_word(std::uint16_t code, std::uint16_t flag) const;
    // The same for the firmware's read, which clears the flags.
    std::uint32_t take_result(std::uint16_t code, std::uint16_t flag);

    void guest_error(const std::string& what) const;
    void unimplemented(const std::string& what) const;

    Clock& clock_;
    Diagnostics& diag_;
    const SystemControl& sc_;
    const PinConnect& pincon_;

    // Reset values in reset().
    std::uint32_t adcr_;
    std::uint32_t adinten_;
    std::uint32_t adtrm_;
    std::array<std::uint16_t, kChannels> codes_;  // ADDR0..7's RESULT
    std::uint16_t global_code_;                   // ADGDR's
    unsigned global_channel_;
    std::uint16_t done_, overrun_;  // the flags: bit n ADDRn's, bit 8 ADGDR's

    bool running_;
    bool burst_;        // another conversion follows the one running
    unsigned channel_;  // being converted
    Cycles done_at_;
    std::uint64_t conversions_ = 0;
    bool irq_line_ = false;  // as last raised; reset() lowers it

    std::array<double, kChannels> volts_{};
    std::array<std::deque<std::uint16_t>, kChannels> queued_;
};

}  // namespace vboard
