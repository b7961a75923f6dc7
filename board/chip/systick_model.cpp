/*
 * Computes the counter in closed form from the cycles passed since the last sync, so nothing runs
 * per tick. enabled_, load_, sync_val_ and synced_at_ describe the count from that moment on;
 * value_at() and wraps_until() project it to a later cycle. sync() folds the projection back into
 * the state, and read() and write() call it before they touch a register. Others learn when to
 * look again from next_event() and the NextEvent signal.
 */
#include "chip/systick_model.h"

#include <tuple>

namespace vboard {

namespace {

enum Offset : std::uint32_t {
    kCtrl = 0x0,
    kLoad = 0x4,
    kVal = 0x8,
    kCalibOffset = 0xC,
};

constexpr std::uint32_t kEnable = 1u << 0, kTickInt = 1u << 1, kClkSource = 1u << 2;
constexpr std::uint32_t kCountFlag = 1u << 16;
constexpr std::uint32_t kCounterMask = 0x00FF'FFFF;

}  // namespace

SysTick::SysTick(Clock& clock, Diagnostics& diag, ExceptionLines& lines)
    : clock_(clock), diag_(diag), lines_(lines) {
    reset();
}

void SysTick::reset() {
    enabled_ = tickint_ = clksource_ = countflag_ = false;
    load_ = 0;
    // The count starts at the present cycle, so time before the reset is not taken as elapsed.
    synced_at_ = clock_.now();
    sync_val_ = 0;
    wraps_ = 0;
}

// t must not lie before synced_at_. With sync_val_ 2 and LOAD 4 the period is 5: elapsed 1 gives
// 1, elapsed 2 gives 0, elapsed 3 gives 4 and elapsed 7 gives 0 again.
std::uint32_t SysTick::value_at(Cycles t) const {
    if (!enabled_) return sync_val_;
    const Cycles elapsed = t - synced_at_;
    if (elapsed < sync_val_) return sync_val_ - static_cast<std::uint32_t>(elapsed);
    if (load_ == 0) return 0;
    // From the moment it read 0, the count repeats 0, LOAD, ..., 1.
    const Cycles k = (elapsed - sync_val_) % period();
    return k == 0 ? 0 : static_cast<std::uint32_t>(period() - k);
}

std::uint64_t SysTick::wraps_until(Cycles t) const {
    if (!enabled_) return 0;
    const Cycles elapsed = t - synced_at_;
    // Counting down from sync_val_ > 0 reaches 0 once; from 0 it first reloads.
    if (sync_val_ > 0) {
        if (elapsed < sync_val_) return 0;
        // With sync_val_ 2, LOAD 4 and 12 cycles elapsed: 1 + 10 / 5 = 3 wraps, at 2, 7 and 12.
        return 1 + (load_ == 0 ? 0 : (elapsed - sync_val_) / period());
    }
    return load_ == 0 ? 0 : elapsed / period();
}

Cycles SysTick::next_wrap() const {
    if (sync_val_ > 0) return synced_at_ + sync_val_;
    return load_ == 0 ? kNever : synced_at_ + period();
}

std::uint64_t SysTick::wraps() const { return wraps_ + wraps_until(clock_.now()); }

Cycles SysTick::next_event() const { return enabled_ && tickint_ ? next_wrap() : kNever; }

void SysTick::sync() {
    const Cycles now = clock_.now();
    if (const std::uint64_t n = wraps_until(now)) {
        wraps_ += n;
        countflag_ = true;
        raise({.kind = Signal::Kind::NextEvent});
        if (tickint_) lines_.set_pending(kSysTick);
    }
    // value_at() still measures from the old synced_at_, so the value is taken before that moves.
    sync_val_ = value_at(now);
    synced_at_ = now;
}

std::optional<std::uint32_t> SysTick::read(std::uint32_t offset, unsigned width) {
    if (width != 4) return std::nullopt;
    sync();
    // The value is taken before the clearing below, so this read still reports COUNTFLAG.
    const auto value = peek(offset);
    if (offset == kCtrl) countflag_ = false;  // reading CTRL clears COUNTFLAG
    return value;
}

std::optional<std::uint32_t> SysTick::peek(std::uint32_t offset) const {
    switch (offset) {
        case kCtrl:  // CTRL
            return (enabled_ ? kEnable : 0) | (tickint_ ? kTickInt : 0) | (clksource_ ? kClkSource : 0) |
                   (countflag_ ? kCountFlag : 0);
        case kLoad: return load_;          // LOAD
        case kVal: return sync_val_;       // VAL
        case kCalibOffset: return kCalib;  // CALIB
        default: return std::nullopt;
    }
}

bool SysTick::write(std::uint32_t offset, unsigned width, std::uint32_t value) {
    if (width != 4) return false;
    // Settles the time up to now under the old settings; otherwise a new LOAD or ENABLE would
    // apply to cycles already passed.
    sync();
    switch (offset) {
        case kCtrl:  // CTRL
            enabled_ = value & kEnable;
            tickint_ = value & kTickInt;
            clksource_ = value & kClkSource;
            if (enabled_ && !clksource_)
                diag_.unimplemented(name(),
                                    "external reference clock (CLKSOURCE 0); counting the core clock");
            break;
        case kLoad: load_ = value & kCounterMask; break;  // LOAD
        case kVal:                                        // VAL: any write clears it
            sync_val_ = 0;
            countflag_ = false;
            break;
        case kCalibOffset:  // CALIB
            diag_.guest_error(name(), "CALIB is read-only; write ignored");
            break;
        default: return false;
    }
    raise({.kind = Signal::Kind::NextEvent});
    return true;
}

template <class Self>
auto SysTick::state(Self& s) {
    return std::tie(s.enabled_, s.tickint_, s.clksource_, s.countflag_, s.load_, s.synced_at_, s.sync_val_, s.wraps_);
}

void SysTick::save(StateWriter& out) const { out(state(*this)); }
void SysTick::load(StateReader& in) { in(state(*this)); }

}  // namespace vboard
