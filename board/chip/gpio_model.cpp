/*
 * Computes pin levels on demand from each port's latch, direction and outside drive, together with
 * the pin functions and pulls held by PinConnect. Register writes and drive() change a port and
 * then call update(), which compares the new levels with those last seen and raises a signal for
 * each pin that differs. A change in PinConnect is noticed here through pins_changed(). The
 * remembered levels are more than a cache, since a floating repeater pin takes its value from
 * them.
 */
#include "chip/gpio_model.h"

#include <tuple>

#include <bit>

#include <stdexcept>

namespace vboard {

namespace {

enum Offset : std::uint32_t {
    kFioDir = 0x00,
    kFioMask = 0x10,
    kFioPin = 0x14,
    kFioSet = 0x18,
    kFioClr = 0x1C,
};

constexpr std::uint32_t kPortStride = 0x20;

// The lanes of an access of `width` bytes at `offset` within its 32-bit word.
std::uint32_t lane_mask(std::uint32_t offset, unsigned width) {
    // Width 4 is a case of its own because shifting a 32-bit value by 32 is undefined. A byte at
    // offset 0x36 gives 0xFF shifted by 16, that is 0x00FF0000.
    const std::uint32_t bytes = width == 4 ? 0xFFFF'FFFF : (1u << (8 * width)) - 1;
    return bytes << (8 * (offset % 4));
}

}  // namespace

Gpio::Gpio(Diagnostics& diag, const PinConnect& pincon)
    : diag_(diag), pincon_(pincon) {
    // Starts from the resting levels, so pins that are pulled up from the beginning are not
    // signalled as changes by the first update(). Repeater pins start low, since seen is still 0
    // here.
    for (unsigned p = 0; p < kPorts; ++p) ports_[p].seen = levels(p);
}

std::uint32_t Gpio::outputs(unsigned port) const {
    // A pin with its direction bit set but another function selected is not a GPIO output, and
    // levels() treats it as an input.
    return ports_[port].dir & pincon_.pins_with_function(port, 0);
}

bool Gpio::is_output(unsigned port, unsigned pin) const {
    return (ports_.at(port).dir >> pin & 1) && pincon_.function(port, pin) == 0;
}

std::uint32_t Gpio::levels(unsigned port) const {
    const Port& p = ports_.at(port);
    // Each pin falls into exactly one of three groups: GPIO output (latch), driven input
    // (external) or floating input (pull). The terms of the result therefore never overlap, and an
    // output ignores an outside drive.
    const std::uint32_t outputs = this->outputs(port);
    const std::uint32_t inputs = ~outputs;
    const std::uint32_t floating = inputs & ~p.driven;
    const std::uint32_t pulled_high =
        pincon_.pins_with_mode(port, PinConnect::kPullUp) |
        (pincon_.pins_with_mode(port, PinConnect::kRepeater) & p.seen);
    // Pull-down and no pull read low.
    return (p.latch & outputs) | (inputs & p.driven & p.external) | (floating & pulled_high);
}

void Gpio::reset() {
    // No signal is raised here. seen and seen_outputs keep their old values, so the next update()
    // of a port reports the pins that the reset moved.
    for (Port& p : ports_) p.dir = p.mask = p.latch = 0;
}

void Gpio::update(unsigned port) {
    Port& p = ports_[port];
    const std::uint32_t now_levels = levels(port);
    const std::uint32_t now_outputs = outputs(port);
    // A pin that starts or stops being a GPIO output counts as changed even if its level stays the
    // same.
    std::uint32_t changed = (now_levels ^ p.seen) | (now_outputs ^ p.seen_outputs);
    // Stored before the signals go out, so a listener that leads back into update() compares
    // against the new state and does not report the same change twice.
    p.seen = now_levels;
    p.seen_outputs = now_outputs;
    // Clears the lowest set bit each round, so pins are signalled in ascending order: 0b1010 gives
    // pin 1, then pin 3.
    for (; changed; changed &= changed - 1) {
        const unsigned pin = std::countr_zero(changed);
        raise({.kind = Signal::Kind::PinLevel, .port = static_cast<std::uint8_t>(port),
               .pin = static_cast<std::uint8_t>(pin), .level = (now_levels >> pin & 1) != 0,
               .driven = (now_outputs >> pin & 1) != 0});
    }
}

void Gpio::pins_changed() {
    for (unsigned port = 0; port < kPorts; ++port) update(port);
}

void Gpio::drive(unsigned port, unsigned pin, std::optional<bool> level) {
    if (port >= kPorts || pin >= 32) throw std::out_of_range("gpio: no such pin");
    Port& p = ports_[port];
    const std::uint32_t bit = 1u << pin;
    p.driven = level ? p.driven | bit : p.driven & ~bit;
    // Letting a pin go clears its external bit as well as its driven bit, so no stale level
    // remains.
    p.external = level.value_or(false) ? p.external | bit : p.external & ~bit;
    update(port);
}

std::optional<std::uint32_t> Gpio::read(std::uint32_t offset, unsigned width) {
    const unsigned port = offset / kPortStride;
    if (port >= kPorts || offset % width != 0) return std::nullopt;
    const auto word = peek(offset & ~3u);
    if (!word) return std::nullopt;
    // The warning belongs here and not in peek(), which looks at registers without side effects.
    if ((offset % kPortStride & ~3u) == kFioClr) diag_.guest_error(name(), "FIOCLR is write-only; reads 0");
    return (*word & lane_mask(offset, width)) >> (8 * (offset % 4));
}

Cycles Gpio::read_steady_until(std::uint32_t offset, unsigned width) const {
    if (offset / kPortStride >= kPorts || offset % width != 0 || !peek(offset & ~3u)) return 0;
    return (offset % kPortStride & ~3u) == kFioClr ? 0 : kNever;  // FIOCLR's read warns
}

std::optional<std::uint32_t> Gpio::peek(std::uint32_t offset) const {
    const unsigned port = offset / kPortStride;
    if (port >= kPorts) return std::nullopt;
    const Port& p = ports_[port];
    // The register's offset within its port, rounded down to a word: 0x36 is port 1, and 0x16
    // rounds down to 0x14, FIOPIN.
    switch (offset % kPortStride & ~3u) {
        case kFioDir: return p.dir;                   // FIOxDIR
        case kFioMask: return p.mask;                 // FIOxMASK
        case kFioPin: return levels(port) & ~p.mask;  // FIOxPIN
        case kFioSet: return p.latch;                 // FIOxSET
        case kFioClr: return 0;                       // FIOxCLR, write-only
        default: return std::nullopt;
    }
}

bool Gpio::write(std::uint32_t offset, unsigned width, std::uint32_t value) {
    const unsigned port = offset / kPortStride;
    if (port >= kPorts || offset % width != 0) return false;
    Port& p = ports_[port];
    const std::uint32_t lanes = lane_mask(offset, width);
    // Moves the value into its lanes: 0xAB written as a byte at 0x36 becomes 0x00AB0000.
    const std::uint32_t v = (value << (8 * (offset % 4))) & lanes;
    switch (offset % kPortStride & ~3u) {
        case kFioDir: p.dir = (p.dir & ~lanes) | v; break;     // FIOxDIR
        case kFioMask: p.mask = (p.mask & ~lanes) | v; break;  // FIOxMASK
        case kFioPin: {                                        // FIOxPIN
            // Latch bits that are masked or outside the accessed lanes keep their value.
            const std::uint32_t writable = lanes & ~p.mask;
            p.latch = (p.latch & ~writable) | (v & writable);
            break;
        }
        // Set and clear need no lane term: v is 0 outside the lanes, and a 0 bit changes nothing.
        case kFioSet: p.latch |= v & ~p.mask; break;     // FIOxSET
        case kFioClr: p.latch &= ~(v & ~p.mask); break;  // FIOxCLR
        default: return false;
    }
    update(port);
    return true;
}

template <class Self>
auto Gpio::state(Self& s) {
    // Saving and loading share this one tuple, so their field order cannot drift apart.
    return std::tie(s.ports_);
}

void Gpio::save(StateWriter& out) const { out(state(*this)); }
void Gpio::load(StateReader& in) { in(state(*this)); }

}  // namespace vboard
