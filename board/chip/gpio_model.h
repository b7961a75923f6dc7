// Fast GPIO of the LPC17xx (0x2009C000, window 0xA0): ports 0 to 4, each at
// 0x20 x n with FIODIR, FIOMASK, FIOPIN, FIOSET and FIOCLR; all reset 0.
// Byte and halfword accesses reach parts of a register as on the chip
// (FIO1PIN2 at 0x36 is bits 23:16 of FIO1PIN).
//
// Follows the chip: reading FIOPIN gives the level of every pin, outputs and
// inputs, with masked bits reading 0. Writing FIOPIN loads the output latch of
// every unmasked bit; FIOSET and FIOCLR set and clear unmasked latch bits;
// FIOSET reads the latch, FIOCLR is write-only. A pin is driven from its latch
// only while it is an output (FIODIR) and its PINSEL function is GPIO.
//
// Inputs: the board drives a pin with drive(); a pin nobody drives takes its
// level from its PINMODE: pull-up high, pull-down low, and (modelling
// choices) neither low, repeater the level it had at the last GPIO event.
// An output wins over an outside drive. Every change of a pin's level, or of
// whether a GPIO output drives it, is signalled (Signal::PinLevel) as it is
// seen: at a GPIO write, a drive() or a pins_changed() (which the chip calls
// after PINCON writes, since a pull or function change moves levels too).
//
// Fast-forward (read_steady_until): a read of any register but FIOCLR
// stays as it is until the firmware writes or the board drives a pin, which
// comes between runs: for good, as far as the model can tell.
//
// Not modelled: PCONP's GPIO bit, GPIO interrupts, pins a port lacks on the
// chip's package (all 32 read as pins).
#pragma once

#include <array>
#include <cstdint>
#include <tuple>
#include <functional>
#include <optional>
#include <string>

#include "chip/diagnostics.h"
#include "chip/peripheral.h"
#include "chip/pincon_model.h"

namespace vboard {

class Gpio : public Peripheral {
public:
    static constexpr unsigned kPorts = 5;

    Gpio(Diagnostics& diag, const PinConnect& pincon);

    std::string_view name() const override { return "gpio"; }
    std::optional<std::uint32_t> read(std::uint32_t offset, unsigned width) override;
    std::optional<std::uint32_t> peek(std::uint32_t offset) const override;
    bool peekable(std::uint32_t) const override { return true; }
    Cycles read_steady_until(std::uint32_t offset, unsigned width) const override;
    bool write(std::uint32_t offset, unsigned width, std::uint32_t value) override;
    // Every pin an input again; levels driven from outside stay.
    void reset() override;
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;

    // From outside the chip: drive port.pin high or low, or let it go.
    void drive(unsigned port, unsigned pin, std::optional<bool> level);
    bool level(unsigned port, unsigned pin) const { return (levels(port) >> pin) & 1; }
    // Whether the GPIO drives port.pin from its latch.
    bool is_output(unsigned port, unsigned pin) const;
    void pins_changed();

private:
    // Every field of the state, for save() and load().
    template <class Self>
    static auto state(Self& s);
    struct Port {
        std::uint32_t dir = 0, mask = 0, latch = 0;
        std::uint32_t driven = 0, external = 0;  // drive() from outside
        std::uint32_t seen = 0;                  // levels at the last GPIO event
        std::uint32_t seen_outputs = 0;          // pins GPIO drove then
        template <class Self>
        static auto state(Self& s) { return std::tie(s.dir, s.mask, s.latch, s.driven, s.external, s.seen, s.seen_outputs); }
    };

    std::uint32_t levels(unsigned port) const;
    std::uint32_t outputs(unsigned port) const;
    void update(unsigned port);  // signals what changed

    Diagnostics& diag_;
    const PinConnect& pincon_;
    std::array<Port, kPorts> ports_{};
};

}  // namespace vboard
