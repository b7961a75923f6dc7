/*
 * Keeps the pin function, pull and open-drain registers as three banks of words and answers the
 * bus from them. Both reads and writes go through reg(), which turns an offset into a word or
 * nothing. The per-port masks that other models ask for are derived from these words, so a write,
 * a reset and a load each end by rebuilding them.
 */
#include "chip/pincon_model.h"

#include <tuple>

namespace vboard {

namespace {
constexpr std::uint32_t kPinSel0 = 0x00;
constexpr std::uint32_t kPinMode0 = 0x40;
constexpr std::uint32_t kPinModeOd0 = 0x68;
}  // namespace

const std::uint32_t* PinConnect::reg(std::uint32_t offset) const {
    if (offset % 4 != 0) return nullptr;
    // An offset below the base wraps to a huge index, so both tests must pass before the bank is
    // indexed. Offset 0x44 gives index 17 for PINSEL, which is refused, then index 1 for PINMODE.
    auto in = [offset](auto& bank, std::uint32_t base) -> const std::uint32_t* {
        const std::uint32_t i = (offset - base) / 4;
        return offset >= base && i < bank.size() ? &bank[i] : nullptr;
    };
    if (auto* r = in(pinsel_, kPinSel0)) return r;    // PINSEL0..10
    if (auto* r = in(pinmode_, kPinMode0)) return r;  // PINMODE0..9
    return in(pinmode_od_, kPinModeOd0);              // PINMODE_OD0..4
}

std::optional<std::uint32_t> PinConnect::read(std::uint32_t offset, unsigned width) {
    if (width != 4) return std::nullopt;
    return peek(offset);
}

std::optional<std::uint32_t> PinConnect::peek(std::uint32_t offset) const {
    const std::uint32_t* r = reg(offset);
    if (!r) return std::nullopt;
    return *r;
}

void PinConnect::update_masks() {
    for (unsigned port = 0; port < kKeptPorts; ++port) {
        for (unsigned value = 0; value < 4; ++value) {
            function_pins_[port][value] = pins_with(pinsel_, port, value);
            mode_pins_[port][value] = pins_with(pinmode_, port, value);
        }
    }
}

void PinConnect::reset() {
    pinsel_ = {};
    pinmode_ = {};
    pinmode_od_ = {};
    update_masks();
}

bool PinConnect::write(std::uint32_t offset, unsigned width, std::uint32_t value) {
    std::uint32_t* r = width == 4 ? reg(offset) : nullptr;
    if (!r) return false;
    *r = value;
    // The masks come before the signal, because whoever receives it may ask for them at once.
    update_masks();
    raise({.kind = Signal::Kind::PinFunction});
    return true;
}

template <class Self>
auto PinConnect::state(Self& s) {
    return std::tie(s.pinsel_, s.pinmode_, s.pinmode_od_);
}

void PinConnect::save(StateWriter& out) const { out(state(*this)); }
void PinConnect::load(StateReader& in) {
    in(state(*this));
    // The masks are not in the saved state, so they are worked out again from the loaded
    // registers.
    update_masks();
}

}  // namespace vboard
