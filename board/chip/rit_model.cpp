/*
 * Models a repetitive interrupt timer whose counter is derived from the clock when someone looks.
 * match_from() finds the next value that fits the compare register under its mask,
 * clocks_to_match() turns it into a distance, and counter_after() gives the counter after a number
 * of clocks. sync() uses these to set the interrupt flag and move the counter, and next_event() to
 * predict the next match. Accesses to a powered block sync first, so a change applies only from
 * the present on.
 */
#include "chip/rit_model.h"

#include <bit>

namespace vboard {

namespace {

enum Offset : std::uint32_t {
    kRicompval = 0x0,
    kRimask = 0x4,
    kRictrl = 0x8,
    kRicounter = 0xC,
};

constexpr std::uint32_t kRitint = 1u << 0, kRitenclr = 1u << 1, kRitenbr = 1u << 2, kRiten = 1u << 3;
constexpr std::uint64_t kWrap = std::uint64_t{1} << 32;

// The value whose RIMASK bits are the bits of `m`, in order, over `fixed`.
std::uint32_t deposit(std::uint64_t m, std::uint32_t mask, std::uint32_t fixed) {
    std::uint32_t x = fixed;
    // Each round drops the lowest mask bit and shifts m, pairing them in order. Mask 0x0A with m =
    // 2 gives 0x08, and m = 3 gives 0x0A.
    for (std::uint32_t bits = mask; bits && m; bits &= bits - 1, m >>= 1)
        if (m & 1) x |= bits & -bits;
    return x;
}

}  // namespace

Rit::Rit(Clock& clock, Diagnostics& diag, const SystemControl& sc) : clock_(clock), diag_(diag), sc_(sc) {
    reset();
}

void Rit::reset() {
    compare_ = 0xFFFF'FFFF;
    mask_ = 0;
    ctrl_ = kRitenbr | kRiten;
    counter_ = 0;
    synced_at_ = clock_.now();
    update_line();
}

bool Rit::counting() const { return (ctrl_ & kRiten) && powered(); }

std::optional<std::uint32_t> Rit::match_from(std::uint64_t low) const {
    // The matching values, in order, are the deposits of 0, 1, 2, ... into
    // the masked bits: find the first at or above `low`.
    const std::uint32_t fixed = compare_ & ~mask_;
    // With n masked bits there are 2^n matching values, which needs 64 bits when all 32 are
    // masked. Deposits grow with m, so a binary search works. Compare 0x10 with mask 0x03 matches
    // 0x10 to 0x13: from 0x12 it finds 0x12, from 0x14 none.
    std::uint64_t lo = 0, hi = std::uint64_t{1} << std::popcount(mask_);
    if (low > deposit(hi - 1, mask_, fixed)) return std::nullopt;
    while (lo < hi) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (deposit(mid, mask_, fixed) >= low) hi = mid;
        else lo = mid + 1;
    }
    return deposit(lo, mask_, fixed);
}

bool Rit::matches(std::uint32_t value) const { return ((value ^ compare_) & ~mask_) == 0; }

std::uint64_t Rit::clocks_to_match(std::uint32_t value) const {
    // From a match with RITENCLR: 0 on the next clock, then up to the first match.
    if ((ctrl_ & kRitenclr) && matches(value)) return std::uint64_t{*match_from(0)} + 1;
    // The sum is 64-bit, so from 0xFFFFFFFF the search starts at 2^32, finds nothing and falls
    // through to the wrap.
    if (const auto x = match_from(std::uint64_t{value} + 1)) return *x - value;
    return kWrap - value + *match_from(0);  // past 0xFFFFFFFF to 0; some value always matches
}

std::uint32_t Rit::counter_after(std::uint64_t clocks) const {
    // Without clear on match the counter runs freely, and 32-bit addition wraps it as intended.
    if (!(ctrl_ & kRitenclr) || clocks == 0) return counter_ + static_cast<std::uint32_t>(clocks);
    const bool at_match = matches(counter_);
    const std::uint64_t to_match = clocks_to_match(counter_);
    if (clocks < to_match)
        return at_match ? static_cast<std::uint32_t>(clocks - 1) : counter_ + static_cast<std::uint32_t>(clocks);
    // From the match on: its value, then 0 to the first match from 0, and again.
    const std::uint64_t after = clocks - to_match;
    const std::uint32_t first = *match_from(0);
    if (after == 0) return at_match ? first : counter_ + static_cast<std::uint32_t>(to_match);
    // With compare 9 and the counter at 4, 5 clocks reach 9 and the sixth gives 0. After 17
    // clocks, 12 lie past the match, so the counter is 11 % 10 = 1.
    return static_cast<std::uint32_t>((after - 1) % (std::uint64_t{first} + 1));
}

void Rit::sync() {
    const Cycles now = clock_.now();
    if (counting()) {
        const std::uint64_t d = divider();
        // Counts the divider's boundaries crossed, so no remainder has to be kept. With d = 4,
        // going from cycle 6 to 17 crosses 8, 12 and 16: 3 clocks.
        const std::uint64_t clocks = now / d - synced_at_ / d;
        // Tested before counter_ moves, since the distance is measured from the old value.
        if (clocks >= clocks_to_match(counter_)) ctrl_ |= kRitint;
        counter_ = counter_after(clocks);
        raise({.kind = Signal::Kind::NextEvent});
    }
    // Moved on even when the timer is not counting, so that idle time is not counted later.
    synced_at_ = now;
    update_line();
}

Cycles Rit::next_event() const {
    // While the flag is pending, another match would change nothing, so no event is due until it
    // is cleared.
    if (!counting() || (ctrl_ & kRitint)) return kNever;
    const std::uint64_t d = divider();
    // Events fall on divider boundaries: synced at cycle 6 with d = 4 and 5 clocks to go, the
    // match comes at (1 + 5) * 4 = 24.
    return (synced_at_ / d + clocks_to_match(counter_)) * d;
}

void Rit::update_line() {
    const bool level = ctrl_ & kRitint;
    if (level == line_) return;
    line_ = level;
    raise({.kind = Signal::Kind::Interrupt, .irq = kIrq, .level = level});
}

std::optional<std::uint32_t> Rit::peek(std::uint32_t offset) const {
    switch (offset) {
        case kRicompval: return compare_;  // RICOMPVAL
        case kRimask: return mask_;        // RIMASK
        case kRictrl: return ctrl_;        // RICTRL
        case kRicounter: return counter_;  // RICOUNTER
        default: return std::nullopt;
    }
}

std::optional<std::uint32_t> Rit::read(std::uint32_t offset, unsigned width) {
    if (width != 4 || !peek(offset)) return std::nullopt;
    if (!powered()) {
        guest_error("read while unpowered (PCONP bit 16 is 0); reads 0");
        return 0;
    }
    // peek() returns the counter as of the last sync, so it must be brought up to date first.
    sync();
    return peek(offset);
}

bool Rit::write(std::uint32_t offset, unsigned width, std::uint32_t value) {
    if (width != 4 || !peek(offset)) return false;
    if (!powered()) {
        guest_error("written while unpowered (PCONP bit 16 is 0); writes ignored");
        return true;
    }
    sync();
    switch (offset) {
        case kRicompval: compare_ = value; break;  // RICOMPVAL
        case kRimask: mask_ = value; break;        // RIMASK
        case kRictrl:                              // RICTRL: RITINT written one to clear
            // Software can clear the interrupt flag but not set it. From 0x0F, writing 0x0E leaves
            // the flag set, while writing 0x0D clears it and gives 0x0C.
            ctrl_ = (value & (kRitenclr | kRitenbr | kRiten)) | (ctrl_ & kRitint & ~value);
            break;
        default: counter_ = value; break;  // RICOUNTER
    }
    // Lowers the interrupt line at once if the write cleared the flag.
    update_line();
    raise({.kind = Signal::Kind::NextEvent});
    return true;
}

void Rit::guest_error(const std::string& what) const { diag_.guest_error(name(), what); }

template <class Self>
auto Rit::state(Self& s) {
    // save() and load() share this one list, so their field order cannot drift apart.
    return std::tie(s.compare_, s.mask_, s.ctrl_, s.counter_, s.synced_at_, s.line_);
}

void Rit::save(StateWriter& out) const { out(state(*this)); }
void Rit::load(StateReader& in) { in(state(*this)); }

}  // namespace vboard
