#include "chip/adc_model.h"

#include <tuple>

#include <bit>
#include <cmath>
#include <stdexcept>

namespace vboard {

namespace {

enum Offset : std::uint32_t {
    kAdcr = 0x00,
    kAdgdr = 0x04,
    kAdinten = 0x0C,
    kAddr0 = 0x10,  // ADDR0..7 to 0x2C
    kAdstat = 0x30,
    kAdtrm = 0x34,
};

constexpr std::uint32_t kAdcrMask = 0x0F21'FFFF;  // SEL, CLKDIV, BURST, PDN, START, EDGE
constexpr std::uint32_t kBurst = 1u << 16;
constexpr std::uint32_t kPdn = 1u << 21;
constexpr unsigned kStartShift = 24;
constexpr std::uint32_t kStartNow = 1;
constexpr std::uint32_t kOverrunBit = 1u << 30, kDoneBit = 1u << 31;
constexpr std::uint32_t kAdint = 1u << 16;
constexpr std::uint32_t kAdginten = 1u << 8;
// The DONE and OVERRUN flags: bit n for ADDRn, bit 8 for ADGDR, so that DONE
// lines up with its enable in ADINTEN.
constexpr std::uint16_t kGlobalFlag = 1u << 8;
constexpr std::uint16_t kChannelFlags = 0xFF;
constexpr std::uint16_t kMaxCode = 4095;

// The pin and function of each input AD0.0..AD0.7.
struct AnalogPin {
    unsigned port, pin, function;
};
// Indexed by channel number, so the order must stay AD0.0 first.
constexpr std::array<AnalogPin, Adc::kChannels> kPins = {{
    {0, 23, 1},  // AD0.0 on P0.23
    {0, 24, 1},  // AD0.1 on P0.24
    {0, 25, 1},  // AD0.2 on P0.25
    {0, 26, 1},  // AD0.3 on P0.26
    {1, 30, 3},  // AD0.4 on P1.30
    {1, 31, 3},  // AD0.5 on P1.31
    {0, 3, 2},   // AD0.6 on P0.3
    {0, 2, 2},   // AD0.7 on P0.2
}};

// The range ends just before ADSTAT: 0x10 + 4 * 8 = 0x30. Offsets that pass give a channel of
// 0..7, for example (0x1C - 0x10) / 4 = 3.
bool is_result(std::uint32_t offset) {
    return offset >= kAddr0 && offset < kAddr0 + 4 * Adc::kChannels && offset % 4 == 0;
}

bool is_register(std::uint32_t offset) {
    return is_result(offset) || offset == kAdcr || offset == kAdgdr || offset == kAdinten ||
           offset == kAdstat || offset == kAdtrm;
}

}  // namespace

Adc::Adc(Clock& clock, Diagnostics& diag, const SystemControl& sc, const PinConnect& pincon)
    : clock_(clock), diag_(diag), sc_(sc), pincon_(pincon) {
    reset();
}

void Adc::reset() {
    adcr_ = 0x0000'0001;
    adinten_ = 0x100;
    adtrm_ = 0;
    codes_ = {};
    global_code_ = 0;
    global_channel_ = 0;
    done_ = overrun_ = 0;
    running_ = false;
    burst_ = false;
    channel_ = 0;
    done_at_ = 0;
    update_interrupt();
}

void Adc::set_volts(unsigned channel, double volts) {
    sync();
    volts_.at(channel) = volts;
}

std::uint16_t Adc::code_for(double volts) {
    if (!(volts > 0)) return 0;  // also NaN
    // 1.65 V gives 2048 and 3.3 V gives 4096, which is clipped. The clip compares doubles before
    // the cast, because casting a value too large for 16 bits is undefined.
    const double code = std::floor(volts / kVrefVolts * 4096);
    return code >= kMaxCode ? kMaxCode : static_cast<std::uint16_t>(code);
}

void Adc::queue_codes(unsigned channel, std::vector<std::uint16_t> codes) {
    // All codes are checked before the first is stored, so one bad code rejects the whole batch. A
    // channel above 7 makes at() throw std::out_of_range.
    for (std::uint16_t c : codes)
        if (c > kMaxCode) throw std::invalid_argument("adc: codes are 12 bits");
    queued_.at(channel).insert(queued_.at(channel).end(), codes.begin(), codes.end());
}

bool Adc::pin_selected(unsigned channel) const {
    const AnalogPin& p = kPins[channel];
    return pincon_.function(p.port, p.pin) == p.function;
}

Cycles Adc::adc_clock_divider() const {
    const Cycles clkdiv = ((adcr_ >> 8) & 0xFF) + 1;
    return clkdiv * sc_.pclk_divider(SystemControl::kPclkAdc);
}

Cycles Adc::conversion_cycles() const { return kClocksPerConversion * adc_clock_divider(); }

Cycles Adc::starting_conversion_cycles() const {
    const Cycles divider = adc_clock_divider();
    // The ADC clock in whole Hz, core_hz / divider rounded down, is above
    // 13 MHz exactly when core_hz reaches (13 MHz + 1) x divider.
    if (clock_.core_hz() >= (kMaxAdcClockHz + 1) * divider) guest_error("ADC clock above 13 MHz");
    return kClocksPerConversion * divider;
}

void Adc::start_conversion() {
    if (!(adcr_ & kPdn)) {
        guest_error("conversion started with PDN 0; the converter is powered down");
        return;
    }
    const unsigned sel = adcr_ & 0xFF;
    if (sel == 0) {
        guest_error("conversion started with no channel selected (SEL 0)");
        return;
    }
    channel_ = std::countr_zero(sel);
    if (sel & (sel - 1))
        guest_error("more than one channel selected in software mode; converting the lowest, AD0." +
                    std::to_string(channel_));
    running_ = true;
    done_at_ = clock_.now() + starting_conversion_cycles();
}

void Adc::start_burst() {
    if (!burst_) running_ = false;  // a software-started conversion is abandoned
    if (!(adcr_ & kPdn)) {
        guest_error("burst mode with PDN 0; the converter is powered down");
        running_ = burst_ = false;
        return;
    }
    const unsigned sel = adcr_ & 0xFF;
    if (sel == 0) {
        guest_error("burst mode with no channel selected (SEL 0)");
        burst_ = false;  // the conversion under way completes
        return;
    }
    if (burst_ && running_) return;  // the conversion under way goes on
    burst_ = running_ = true;
    channel_ = std::countr_zero(sel);
    done_at_ = clock_.now() + starting_conversion_cycles();
}

unsigned Adc::next_selected(unsigned after) const {
    const unsigned sel = adcr_ & 0xFF;
    const unsigned above = sel & ~((2u << after) - 1);
    return std::countr_zero(above ? above : sel);
}

void Adc::complete() {
    running_ = false;
    raise({.kind = Signal::Kind::NextEvent});
    ++conversions_;
    std::uint16_t code = 0;
    if (auto& queue = queued_[channel_]; !queue.empty()) {
        code = queue.front();
        queue.pop_front();
    } else if (pin_selected(channel_)) {
        code = code_for(volts_[channel_]);
    }
    const std::uint16_t flags = 1u << channel_ | kGlobalFlag;
    overrun_ = (overrun_ & ~flags) | (done_ & flags);  // a result nobody read is lost
    done_ |= flags;
    codes_[channel_] = global_code_ = code;
    global_channel_ = channel_;
    if (burst_) {  // the next conversion begins as this one ends
        channel_ = next_selected(channel_);
        running_ = true;
        done_at_ += conversion_cycles();
    }
}

void Adc::skip_whole_rounds() {
    // A burst nobody looked at for long: all but the last two rounds leave
    // nothing a register shows (the last two set every DONE and OVERRUN), so
    // they only count and take their queued codes.
    const Cycles now = clock_.now();
    if (done_at_ > now) return;
    const unsigned selected = std::popcount(adcr_ & 0xFF);
    const Cycles conversion = conversion_cycles();
    const Cycles rounds = ((now - done_at_) / conversion + 1) / selected;
    if (rounds < 3) return;
    const Cycles skipped = rounds - 2;
    for (unsigned n = 0; n < kChannels; ++n) {
        if (!(adcr_ >> n & 1)) continue;
        auto& queue = queued_[n];
        queue.erase(queue.begin(), queue.begin() + std::min<Cycles>(skipped, queue.size()));
    }
    conversions_ += skipped * selected;
    done_at_ += skipped * selected * conversion;
}

void Adc::complete_due() {
    if (burst_) skip_whole_rounds();
    while (running_ && done_at_ <= clock_.now()) complete();
    update_interrupt();
}

Cycles Adc::next_event() const {
    if (!running_) return kNever;
    if (!burst_) return done_at_;
    // A burst is computed when looked at; it needs an event of its own only
    // where the line would rise.
    const bool may_raise = !irq_line_ && (adinten_ & (kAdginten | (adcr_ & 0xFF)));
    return may_raise ? done_at_ : kNever;
}

bool Adc::adint() const { return done_ & adinten_; }

void Adc::update_interrupt() {
    const bool level = adint();
    if (level == irq_line_) return;
    irq_line_ = level;
    raise({.kind = Signal::Kind::Interrupt, .irq = kIrq, .level = level});
    if (burst_) raise({.kind = Signal::Kind::NextEvent});  // a burst's next event follows the line
}

std::uint32_t Adc::adstat() const {
    return (done_ & kChannelFlags) | (overrun_ & kChannelFlags) << 8 | (adint() ? kAdint : 0);
}

Cycles Adc::completion_of(unsigned channel) const {
    if (!burst_) return channel == channel_ ? done_at_ : kNever;
    if (!(adcr_ >> channel & 1)) return kNever;
    Cycles ahead = 0;
    for (unsigned c = channel_; c != channel; c = next_selected(c)) ++ahead;
    return done_at_ + ahead * conversion_cycles();
}

Cycles Adc::poll_waits_until(std::uint32_t offset) const {
    if (!running_) return kNever;
    if (offset == kAdgdr) return done_ & kGlobalFlag ? kNever : done_at_;
    if (offset == kAdstat) return done_ >> channel_ & 1 ? kNever : done_at_;
    if (is_result(offset)) {
        const unsigned n = (offset - kAddr0) / 4;
        return done_ >> n & 1 ? kNever : completion_of(n);
    }
    return kNever;
}

Cycles Adc::read_steady_until(std::uint32_t offset, unsigned width) const {
    if (width != 4 || !is_register(offset) || !powered() || burst_) return 0;
    // A read that clears a flag, or one the status skip would move the
    // clock for, changes what the next read sees.
    const std::uint16_t read_clears = offset == kAdgdr ? kGlobalFlag
                                      : is_result(offset) ? 1u << (offset - kAddr0) / 4
                                                          : 0;
    if ((done_ | overrun_) & read_clears) return 0;
    if (clock_.skip_enabled() && poll_waits_until(offset) != kNever) return 0;
    if (!running_) return kNever;
    // A completion due and not yet delivered has already changed the value.
    return done_at_ > clock_.now() ? done_at_ : 0;
}

std::uint32_t Adc::result_word(std::uint16_t code, std::uint16_t flag) const {
    return std::uint32_t{code} << 4 | (overrun_ & flag ? kOverrunBit : 0) | (done_ & flag ? kDoneBit : 0);
}

std::optional<std::uint32_t> Adc::peek(std::uint32_t offset) const {
    if (is_result(offset)) {  // ADDR0..7
        const unsigned n = (offset - kAddr0) / 4;
        return result_word(codes_[n], 1u << n);
    }
    switch (offset) {
        case kAdcr: return adcr_;  // ADCR
        case kAdgdr:               // ADGDR
            return result_word(global_code_, kGlobalFlag) | global_channel_ << 24;
        case kAdinten: return adinten_;  // ADINTEN
        case kAdstat: return adstat();   // ADSTAT
        case kAdtrm: return adtrm_;      // ADTRM
        default: return std::nullopt;
    }
}

std::uint32_t Adc::take_result(std::uint16_t code, std::uint16_t flag) {
    const std::uint32_t word = result_word(code, flag);
    if ((done_ | overrun_) & flag) {  // reading clears them
        done_ &= ~flag;
        overrun_ &= ~flag;
        update_interrupt();
    }
    return word;
}

std::optional<std::uint32_t> Adc::read(std::uint32_t offset, unsigned width) {
    if (width != 4) return std::nullopt;
    sync();
    if (!powered()) [[unlikely]] {
        if (!is_register(offset)) return std::nullopt;
        guest_error("read while unpowered (PCONP bit 12 is 0); reads 0");
        return 0;
    }
    if (running_) {
        if (const Cycles ready = poll_waits_until(offset); ready != kNever) {
            clock_.skip_to(ready);
            sync();
        }
    }
    // The registers the firmware polls come first, without peek()'s optional.
    switch (offset) {
        case kAdstat: return adstat();
        case kAdcr: return adcr_;
        case kAdgdr: return take_result(global_code_, kGlobalFlag) | global_channel_ << 24;
        case kAdinten: return adinten_;
        case kAdtrm: return adtrm_;
        default:
            if (!is_result(offset)) return std::nullopt;
            const unsigned n = (offset - kAddr0) / 4;
            return take_result(codes_[n], 1u << n);
    }
}

bool Adc::write(std::uint32_t offset, unsigned width, std::uint32_t value) {
    if (width != 4 || !is_register(offset)) return false;
    sync();
    if (!powered()) {
        guest_error("written while unpowered (PCONP bit 12 is 0); writes ignored");
        return true;
    }
    switch (offset) {
        case kAdcr: {  // ADCR
            adcr_ = value & kAdcrMask;
            done_ &= ~kGlobalFlag;
            const std::uint32_t start = (adcr_ >> kStartShift) & 7;
            if (adcr_ & kBurst) {
                if (start == 0) {
                    start_burst();
                } else {
                    guest_error("burst mode with START not 000; no conversion starts");
                    running_ = burst_ = false;
                }
                break;
            }
            // A software-started conversion is abandoned; a burst's last one
            // completes unless a new start abandons it too.
            if (!burst_ || start != 0) running_ = false;
            burst_ = false;
            if (start == kStartNow) start_conversion();
            if (start > kStartNow) unimplemented("starting on an edge (START 010..111)");
            break;
        }
        case kAdinten: adinten_ = value & 0x1FF; break;  // ADINTEN
        case kAdtrm: adtrm_ = value & 0xFF0; return true;  // ADTRM
        default: guest_error("result and status registers are read-only; write ignored"); return true;
    }
    // ADCR or ADINTEN: the line and the next conversion follow.
    update_interrupt();
    raise({.kind = Signal::Kind::NextEvent});
    return true;
}

void Adc::guest_error(const std::string& what) const {
    diag_.guest_error(name(), what);
}

void Adc::unimplemented(const std::string& what) const {
    diag_.unimplemented(name(), what);
}

template <class Self>
auto Adc::state(Self& s) {
    return std::tie(s.adcr_, s.adinten_, s.adtrm_, s.codes_, s.global_code_, s.global_channel_, s.done_, s.overrun_,
                    s.running_, s.burst_, s.channel_, s.done_at_, s.conversions_, s.irq_line_, s.volts_, s.queued_);
}

void Adc::save(StateWriter& out) const { out(state(*this)); }
void Adc::load(StateReader& in) { in(state(*this)); }

}  // namespace vboard
