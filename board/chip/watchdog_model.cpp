/*
 * Keeps the count as loaded_ and the tick, base_tick_, at which it held that value, and works out
 * the rest from the clock on demand. next_event() names the cycle at which the count runs out, and
 * sync() turns a count that has run out into a time-out. read() and write() call sync() first, so
 * that an overdue time-out is recorded before the access sees or changes the state, and then
 * settle a feed sequence left open.
 */
#include "chip/watchdog_model.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace vboard {

namespace {

enum Offset : std::uint32_t {
    kWdmod = 0x00,
    kWdtc = 0x04,
    kWdfeed = 0x08,
    kWdtv = 0x0C,
    kWdclksel = 0x10,
};

constexpr std::uint32_t kWden = 1u << 0, kWdreset = 1u << 1, kWdtof = 1u << 2, kWdint = 1u << 3;
constexpr std::uint32_t kWdsel = 3, kWdlock = 1u << 31;
enum Source : std::uint32_t { kIrc = 0, kPclk = 1, kRtc = 2 };
constexpr std::uint32_t kFeedFirst = 0xAA, kFeedSecond = 0x55;

// A counter tick is 4 watchdog clocks: 1000 ns of the IRC's 4 MHz, and
// 4 / 32768 s = 1953125 / 16 ns of the RTC's oscillator.
constexpr std::uint64_t kIrcTickNs = 1000;
constexpr std::uint64_t kRtcTickNsNum = 1'953'125, kRtcTickNsDen = 16;
constexpr std::uint64_t kClocksPerTick = 4;

}  // namespace

Watchdog::Watchdog(Clock& clock, Diagnostics& diag, const SystemControl& sc)
    : clock_(clock), diag_(diag), sc_(sc) {
    reset();
}

void Watchdog::reset() {
    // The && tests caused_reset_ first, so the constructor's call, where it is still false, does
    // not read timed_out_flag_ before it has a value. The exchange uses the mark up, so a later
    // reset of another cause clears WDTOF.
    timed_out_flag_ = std::exchange(caused_reset_, false) && timed_out_flag_;
    enabled_ = resets_ = interrupt_flag_ = false;
    timeout_ = kMinimumTimeout;
    clksel_ = 0;
    started_ = expired_ = fed_aa_ = false;
    loaded_ = kMinimumTimeout;
    base_tick_ = 0;
    line_ = false;  // every line is low after a reset
}

std::uint64_t Watchdog::ticks_at(Cycles c) const {
    switch (clksel_ & kWdsel) {
        case kPclk: return c / (kClocksPerTick * sc_.pclk_divider(SystemControl::kPclkWdt));
        case kRtc: return clock_.ns_at(c) * kRtcTickNsDen / kRtcTickNsNum;
        default: return clock_.ns_at(c) / kIrcTickNs;
    }
}

Cycles Watchdog::cycle_of(std::uint64_t ticks) const {
    switch (clksel_ & kWdsel) {
        case kPclk: return ticks * kClocksPerTick * sc_.pclk_divider(SystemControl::kPclkWdt);
        // Rounded up to a nanosecond at which the tick has been reached: tick 1 becomes 122071 ns,
        // which ticks_at() counts as 1, while 122070 ns still counts as 0.
        case kRtc: return clock_.cycle_at_ns((ticks * kRtcTickNsNum + kRtcTickNsDen - 1) / kRtcTickNsDen);
        default: return clock_.cycle_at_ns(ticks * kIrcTickNs);
    }
}

std::uint32_t Watchdog::counter() const {
    if (!running()) return loaded_;
    if (expired_) return 0;
    const std::uint64_t passed = ticks_at(clock_.now()) - base_tick_;
    // peek() comes here without a sync(), when the count may already have run out; the test keeps
    // the subtraction from wrapping below 0.
    return passed >= loaded_ ? 0 : loaded_ - static_cast<std::uint32_t>(passed);
}

Cycles Watchdog::next_event() const {
    if (!running() || expired_) return kNever;
    // Fed at tick 1000 with 255 loaded, the count runs out at tick 1255, the tick from which
    // sync() finds it due.
    return cycle_of(base_tick_ + loaded_);
}

void Watchdog::sync() {
    if (running() && !expired_ && ticks_at(clock_.now()) - base_tick_ >= loaded_) time_out("timed out");
}

void Watchdog::time_out(const char* why) {
    // Holds until the next feed: it stops sync() from timing out again and next_event() from
    // naming a cycle already past.
    expired_ = true;
    timed_out_flag_ = interrupt_flag_ = true;
    raise({.kind = Signal::Kind::NextEvent});
    if (!line_) {
        line_ = true;
        raise({.kind = Signal::Kind::Interrupt, .irq = kIrq, .level = true});
    }
    if (!resets_) return;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.6f", static_cast<double>(clock_.ns()) / 1e9);
    diag_.warn("wdt: the watchdog " + std::string(why) + " at " + seconds + " s (WDRESET set): chip reset");
    // Marked before the request goes out, so that reset() finds it and keeps WDTOF.
    caused_reset_ = true;
    raise({.kind = Signal::Kind::ResetRequest, .cause = ResetCause::Watchdog});
}

void Watchdog::feed() {
    if (!enabled_) return;  // a feed without WDEN starts nothing
    started_ = true;
    expired_ = false;
    // The count takes WDTC only here: writing the register leaves a count under way as it is.
    loaded_ = timeout_;
    base_tick_ = ticks_at(clock_.now());
    raise({.kind = Signal::Kind::NextEvent});
}

void Watchdog::feed_error() {
    diag_.guest_error(name(), "0xAA written to WDFEED, then another watchdog access than 0x55 to WDFEED, "
                              "while the watchdog runs: a time-out at once");
    time_out("saw a wrong feed sequence");
}

void Watchdog::break_feed_sequence() {
    if (!std::exchange(fed_aa_, false)) return;
    if (running()) feed_error();
}

std::optional<std::uint32_t> Watchdog::peek(std::uint32_t offset) const {
    switch (offset) {
        case kWdmod:  // WDMOD
            return (enabled_ ? kWden : 0) | (resets_ ? kWdreset : 0) | (timed_out_flag_ ? kWdtof : 0) |
                   (interrupt_flag_ ? kWdint : 0);
        case kWdtc: return timeout_;     // WDTC
        case kWdfeed: return 0;          // WDFEED: write-only
        case kWdtv: return counter();    // WDTV
        case kWdclksel: return clksel_;  // WDCLKSEL
        default: return std::nullopt;
    }
}

std::optional<std::uint32_t> Watchdog::read(std::uint32_t offset, unsigned width) {
    if (width != 4 || !peek(offset)) return std::nullopt;
    sync();
    break_feed_sequence();
    if (offset == kWdfeed) diag_.guest_error(name(), "WDFEED is write-only; read as 0");
    return peek(offset);
}

bool Watchdog::write(std::uint32_t offset, unsigned width, std::uint32_t value) {
    if (width != 4 || !peek(offset)) return false;
    sync();
    // Must come before break_feed_sequence(), which would take this 0x55 for a wrong access.
    if (offset == kWdfeed && value == kFeedSecond && fed_aa_) {
        fed_aa_ = false;
        feed();
        return true;
    }
    break_feed_sequence();
    switch (offset) {
        case kWdmod:  // WDMOD: WDEN and WDRESET only set; WDTOF cleared by a 0; WDINT read-only
            enabled_ |= (value & kWden) != 0;
            resets_ |= (value & kWdreset) != 0;
            if (!(value & kWdtof)) timed_out_flag_ = false;
            break;
        case kWdtc: timeout_ = std::max(value, kMinimumTimeout); break;  // WDTC
        // A second 0xAA has just broken the first sequence and opens a new one here; another value
        // leaves none open.
        case kWdfeed: fed_aa_ = value == kFeedFirst; break;            // WDFEED
        case kWdtv: diag_.guest_error(name(), "WDTV is read-only; write ignored"); break;
        case kWdclksel:  // WDCLKSEL
            if (clksel_ & kWdlock) {
                diag_.guest_error(name(), "WDCLKSEL written while WDLOCK is set; write ignored");
                break;
            }
            if ((value & kWdsel) == 3) diag_.guest_error(name(), "WDCLKSEL WDSEL 3 is reserved; the IRC counts");
            {
                // The count goes on from where it is, in the new clock's ticks.
                const std::uint32_t now_value = counter();
                // now_value has to be read before this line, while counter() and base_tick_ are
                // both in the old source's ticks. With 255 loaded and 100 ticks gone, the
                // remaining 155 are counted at the new rate.
                clksel_ = value & (kWdsel | kWdlock);
                // Stored as 0, so WDSEL reads back as the IRC; the lock bit stays as written.
                if ((clksel_ & kWdsel) == 3) clksel_ &= ~kWdsel;
                loaded_ = now_value;
                base_tick_ = ticks_at(clock_.now());
            }
            break;
        default: break;
    }
    raise({.kind = Signal::Kind::NextEvent});
    return true;
}

// save() and load() share this one list, so they agree on its order; Self is const for save(). It
// stands above both because its deduced return type must be known where it is called.
template <class Self>
auto Watchdog::state(Self& s) {
    return std::tie(s.enabled_, s.resets_, s.timed_out_flag_, s.interrupt_flag_, s.timeout_, s.clksel_, s.started_, s.expired_,
                    s.loaded_, s.base_tick_, s.fed_aa_, s.caused_reset_, s.line_);
}

void Watchdog::save(StateWriter& out) const { out(state(*this)); }
void Watchdog::load(StateReader& in) { in(state(*this)); }

}  // namespace vboard
