/*
 * Turns register writes and pin selection into a voltage and passes it to the sink only when it
 * differs from the last one sent. DACR writes and outside pin changes both go through
 * pins_changed(), which compares output_mv() with reported_.
 */
#include "chip/dac_model.h"

#include <tuple>

namespace vboard {

namespace {

enum Offset : std::uint32_t {
    kDacr = 0x00,
    kDacCtrl = 0x04,
    kDacCntVal = 0x08,
};

constexpr unsigned kValueShift = 6;
constexpr std::uint32_t kValueMask = 0x3FF;
constexpr unsigned kAoutPort = 0, kAoutPin = 26, kAoutFunction = 2;
constexpr std::uint32_t kDacCtrlMask = 0xF;
constexpr std::uint32_t kDacCtrlEnables = 0xE;  // DBLBUF_ENA, CNT_ENA, DMA_ENA

}  // namespace

Dac::Dac(Clock& clock, Diagnostics& diag, const PinConnect& pincon, OutputSink sink)
    : clock_(clock), diag_(diag), pincon_(pincon), sink_(std::move(sink)) {
    // The registers have no initialisers, so reset() must run before output_mv() reads them. The
    // starting voltage is recorded without calling the sink.
    reset();
    reported_ = output_mv();
}

void Dac::reset() {
    // What AOUT shows afterwards reaches the sink with the pins' change.
    dacr_ = 0;
    dacctrl_ = 0;
    daccntval_ = 0;
}

std::optional<double> Dac::output_mv() const {
    if (pincon_.function(kAoutPort, kAoutPin) != kAoutFunction) return std::nullopt;
    // A DACR of 0x8000 holds VALUE 512, which gives 512 * 3300 / 1024 = 1650 mV.
    return ((dacr_ >> kValueShift) & kValueMask) * kVrefMillivolts / 1024;
}

void Dac::pins_changed() {
    const auto now = output_mv();
    // An unselected pin compares unequal to 0 mV, so losing or gaining AOUT is reported even at
    // zero output. A write that alters only bits outside VALUE sends nothing.
    if (now == reported_) return;
    reported_ = now;
    sink_(now, clock_.now());
}

std::optional<std::uint32_t> Dac::read(std::uint32_t offset, unsigned width) {
    if (width != 4) return std::nullopt;
    return peek(offset);
}

std::optional<std::uint32_t> Dac::peek(std::uint32_t offset) const {
    switch (offset) {
        case kDacr: return dacr_;            // DACR
        case kDacCtrl: return dacctrl_;      // DACCTRL
        case kDacCntVal: return daccntval_;  // DACCNTVAL
        default: return std::nullopt;
    }
}

bool Dac::write(std::uint32_t offset, unsigned width, std::uint32_t value) {
    if (width != 4) return false;
    switch (offset) {
        case kDacr:  // DACR
            dacr_ = value;
            pins_changed();
            break;
        case kDacCtrl:  // DACCTRL
            dacctrl_ = value & kDacCtrlMask;
            if (dacctrl_ & kDacCtrlEnables)
                diag_.unimplemented(name(), "double buffering, update timer and DMA (DACCTRL)");
            break;
        case kDacCntVal: daccntval_ = value & 0xFFFF; break;  // DACCNTVAL
        default: return false;
    }
    return true;
}

template <class Self>
auto Dac::state(Self& s) {
    // One tuple serves both directions, so save and load cannot disagree on order. reported_ is
    // included so that the first comparison after a load uses the value current at the save.
    return std::tie(s.dacr_, s.dacctrl_, s.daccntval_, s.reported_);
}

void Dac::save(StateWriter& out) const { out(state(*this)); }
void Dac::load(StateReader& in) { in(state(*this)); }

}  // namespace vboard
