// The 10-bit DAC of the LPC17xx (0x4008C000, window 0x4000): DACR,
// DACCTRL, DACCNTVAL, and the voltage it puts on AOUT (P0.26).
//
// Follows the chip: the output is VALUE (DACR bits 15:6) x 3300 / 1024 mV
// (VREFP 3.3 V, VREFN 0 V) while PINSEL1 selects AOUT on P0.26 (function 2);
// otherwise the pin carries no DAC voltage. The DAC has no PCONP bit.
//
// The output sink hears every change of the voltage on AOUT: on DACR writes,
// and on pins_changed(), which the board calls after PINCON writes.
//
// Modelling choices: DACR reads back as written, reserved bits included
// (they do not move the output); the output takes its new value at once.
//
// Not modelled: settling time (BIAS is stored only), the update timer,
// double buffering and DMA (DACCTRL and DACCNTVAL are stored, with a warning
// when their enabling bits are set). Registers answer 32-bit accesses only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "chip/clock.h"
#include "chip/diagnostics.h"
#include "chip/peripheral.h"
#include "chip/pincon_model.h"

namespace vboard {

class Dac : public Peripheral {
public:
    using OutputSink = std::function<void(std::optional<double> millivolts, Cycles when)>;
    static constexpr double kVrefMillivolts = 3300;

    Dac(Clock& clock, Diagnostics& diag, const PinConnect& pincon, OutputSink sink);

    std::string_view name() const override { return "dac"; }
    std::optional<std::uint32_t> read(std::uint32_t offset, unsigned width) override;
    std::optional<std::uint32_t> peek(std::uint32_t offset) const override;
    bool peekable(std::uint32_t) const override { return true; }
    bool write(std::uint32_t offset, unsigned width, std::uint32_t value) override;
    void reset() override;
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;

    void pins_changed();
    // The voltage on AOUT, or none while P0.26 does not select it.
    std::optional<double> output_mv() const;

private:
    // Every field of the state, for save() and load().
    template <class Self>
    static auto state(Self& s);
    Clock& clock_;
    Diagnostics& diag_;
    const PinConnect& pincon_;
    OutputSink sink_;

    // Reset values in reset().
    std::uint32_t dacr_;
    std::uint32_t dacctrl_;
    std::uint32_t daccntval_;
    std::optional<double> reported_;  // what the sink heard last
};

}  // namespace vboard
