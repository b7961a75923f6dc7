// Pin connect block PINCON of the LPC17xx (0x4002C000, window 0x80): the
// function (PINSEL0..10), pull mode (PINMODE0..9) and open-drain mode
// (PINMODE_OD0..4) of every pin. All reset to 0: GPIO with the pull-up on.
//
// Each pin has a two-bit field, sixteen pins to a PINSEL/PINMODE register,
// two registers to a port; PINMODE_OD has one bit a pin, one register a port.
// The other models ask it which function and mode a pin has.
//
// Not modelled: I2C pad configuration; the open-drain bits are stored only.
// Registers answer 32-bit accesses only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "chip/peripheral.h"

namespace vboard {

class PinConnect : public Peripheral {
public:
    // PINMODE values.
    static constexpr unsigned kPullUp = 0, kRepeater = 1, kNoPull = 2, kPullDown = 3;

    PinConnect() { update_masks(); }

    std::string_view name() const override { return "pincon"; }
    std::optional<std::uint32_t> read(std::uint32_t offset, unsigned width) override;
    std::optional<std::uint32_t> peek(std::uint32_t offset) const override;
    bool peekable(std::uint32_t) const override { return true; }
    bool write(std::uint32_t offset, unsigned width, std::uint32_t value) override;
    void reset() override;
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;

    // Function 0 (GPIO) to 3 of port.pin.
    unsigned function(unsigned port, unsigned pin) const { return field(pinsel_, port, pin); }
    // Pull mode of port.pin, one of the PINMODE values above.
    unsigned mode(unsigned port, unsigned pin) const { return field(pinmode_, port, pin); }
    // The same for all 32 pins of a port at once: bit n set where pin n's
    // function (or pull mode) is `value`.
    std::uint32_t pins_with_function(unsigned port, unsigned value) const {
        return port < kKeptPorts && value < 4 ? function_pins_[port][value] : pins_with(pinsel_, port, value);
    }
    std::uint32_t pins_with_mode(unsigned port, unsigned value) const {
        return port < kKeptPorts && value < 4 ? mode_pins_[port][value] : pins_with(pinmode_, port, value);
    }

private:
    // Every field of the state, for save() and load().
    template <class Self>
    static auto state(Self& s);
    template <std::size_t N>
    static unsigned field(const std::array<std::uint32_t, N>& regs, unsigned port, unsigned pin) {
        const unsigned index = 2 * port + pin / 16;
        return index < N ? (regs[index] >> (2 * (pin % 16))) & 3 : 0;
    }
    template <std::size_t N>
    static std::uint32_t pins_with(const std::array<std::uint32_t, N>& regs, unsigned port,
                                   unsigned value) {
        const unsigned index = 2 * port;
        const std::uint32_t lo = index < N ? regs[index] : 0;
        const std::uint32_t hi = index + 1 < N ? regs[index + 1] : 0;
        return fields_equal(lo, value) | fields_equal(hi, value) << 16;
    }
    // Bit i set where two-bit field i of `word` equals `value`.
    static std::uint32_t fields_equal(std::uint32_t word, unsigned value) {
        const std::uint32_t x = word ^ (value * 0x5555'5555u);
        std::uint32_t z = ~(x | x >> 1) & 0x5555'5555u;  // one bit per field, at its low bit
        z = (z | z >> 1) & 0x3333'3333u;
        z = (z | z >> 2) & 0x0F0F'0F0Fu;
        z = (z | z >> 4) & 0x00FF'00FFu;
        return (z | z >> 8) & 0x0000'FFFFu;
    }
    // The register an offset names, or none.
    const std::uint32_t* reg(std::uint32_t offset) const;
    std::uint32_t* reg(std::uint32_t offset) {
        return const_cast<std::uint32_t*>(std::as_const(*this).reg(offset));
    }

    // pins_with() of ports 0 to 4 and every value, made anew whenever the
    // registers change (a write, a reset, a load): GPIO asks for them on
    // every read of FIOxPIN.
    void update_masks();

    std::array<std::uint32_t, 11> pinsel_{};     // PINSEL0..10 at 0x00..0x28
    std::array<std::uint32_t, 10> pinmode_{};    // PINMODE0..9 at 0x40..0x64
    std::array<std::uint32_t, 5> pinmode_od_{};  // PINMODE_OD0..4 at 0x68..0x78
    static constexpr unsigned kKeptPorts = 5;
    std::array<std::array<std::uint32_t, 4>, kKeptPorts> function_pins_{}, mode_pins_{};
};

}  // namespace vboard
