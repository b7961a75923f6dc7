/*
 * Computes a PWM timer's counter from elapsed clock cycles instead of ticking it. advance() turns
 * the time since the last look into counts and jumps from one state-changing match to the next,
 * with reached() applying each match. update() then compares the interrupt line, duties and levels
 * with those last signalled and raises only the differences. Register writes first sync() under
 * the old settings, then change the register, then call refresh() to recompute the cached rate and
 * counting flag, and last announce that the next event may have moved.
 */
#include "chip/pwm_model.h"

#include <algorithm>
#include <tuple>

namespace vboard {

namespace {

enum Offset : std::uint32_t {
    kIr = 0x00,
    kTcr = 0x04,
    kTc = 0x08,
    kPr = 0x0C,
    kPc = 0x10,
    kMcr = 0x14,
    kMr0 = 0x18,  // MR0 .. MR3 at 0x18 .. 0x24
    kCcr = 0x28,
    kCr0 = 0x2C,
    kCr1 = 0x30,
    kMr4 = 0x40,  // MR4 .. MR6 at 0x40 .. 0x48
    kPcr = 0x4C,
    kLer = 0x50,
    kCtcr = 0x70,
};

constexpr std::uint32_t kTcrEnable = 1u << 0, kTcrReset = 1u << 1, kTcrPwmMode = 1u << 3;
constexpr std::uint32_t kTcrMask = kTcrEnable | kTcrReset | kTcrPwmMode;
constexpr std::uint32_t kIrMask = 0x073F;  // MR0-3 bits 0-3, CAP0-1 bits 4-5, MR4-6 bits 8-10
constexpr std::uint32_t kMcrMask = 0x1F'FFFF;
// Three bits belong to each match register, so the reset bit of MR2 is 2 << 6, which is bit 7.
constexpr std::uint32_t kMcrInterrupt = 1, kMcrReset = 2, kMcrStop = 4;  // for MRn, shifted by 3n
constexpr std::uint32_t kPcrSelMask = 0x7C;  // PWMSEL2-6: double edge
constexpr std::uint32_t kPcrMask = 0x7E7C;   // and PWMENA1-6, bits 9-14
constexpr unsigned kPcrEnableShift = 8;      // PWMENAn at bit 8 + n
constexpr std::uint32_t kLerMask = 0x7F;

// Matches 4 to 6 skip the two capture bits: match 3 is bit 3, but match 4 is bit 8.
std::uint32_t ir_bit(unsigned match) { return 1u << (match < 4 ? match : match + 4); }

// The match register at `offset`, or none.
std::optional<unsigned> match_at(std::uint32_t offset) {
    if (offset >= kMr0 && offset < kCcr) return (offset - kMr0) / 4;
    if (offset >= kMr4 && offset < kPcr) return 4 + (offset - kMr4) / 4;
    return std::nullopt;
}

}  // namespace

Pwm::Pwm(Clock& clock, Diagnostics& diag, const SystemControl& sc, const PinConnect& pincon)
    : clock_(clock), diag_(diag), sc_(sc), pincon_(pincon) {
    reset();
}

void Pwm::reset() {
    ir_ = tcr_ = tc_ = pr_ = mcr_ = pcr_ = ler_ = ctcr_ = ccr_ = 0;
    mr_.fill(0);
    written_.fill(0);
    synced_at_ = clock_.now();
    phase_ = 0;
    refresh();
    // The NVIC's reset lowers the line; the pins' change after the reset
    // signals the outputs let go.
    line_ = false;
}

// refresh() keeps this answer in counting_. advance() uses the kept one, so time already elapsed
// is counted under the conditions that held then.
bool Pwm::counting() const {
    return (tcr_ & kTcrEnable) && !(tcr_ & kTcrReset) && sc_.powered(SystemControl::kPconpPwm1);
}

bool Pwm::pwm_mode() const { return tcr_ & kTcrPwmMode; }

// Output n needs its pin's function, its enable bit at 8 + n and, from output 2 on, its
// double-edge bit clear. An output set to double edge therefore counts as not driven.
bool Pwm::drives(unsigned output) const {
    return pincon_.function(kPort, output - 1) == kPinFunction && (pcr_ >> (kPcrEnableShift + output) & 1) &&
           !(output >= 2 && (pcr_ >> output & 1));
}

bool Pwm::output_high(unsigned output) const { return pwm_mode() && tc_ < mr_[output]; }

// With MR0 = 9 resetting, a counter at 4 runs up to 9. A counter already at 20 has passed that
// match and runs to the 32-bit end. Among several resetting matches ahead, the lowest wins.
std::uint32_t Pwm::top_from(std::uint32_t tc) const {
    std::uint32_t top = kTopOfCount;
    for (unsigned k = 0; k < kMatches; ++k)
        if ((mcr_ >> (3 * k) & kMcrReset) && mr_[k] >= tc) top = std::min(top, mr_[k]);
    return top;
}

// With MR0 = 9 resetting and TC at 4, value 7 is 3 counts away, and value 2 is 9 - 4 + 1 + 2 = 8
// away through 0. Value 4 itself is a whole period of 10 away, so the result is never 0. Value 12
// lies past the reset and is never reached.
std::optional<std::uint64_t> Pwm::counts_until(std::uint32_t value) const {
    const std::uint32_t top = top_from(tc_);
    if (value > tc_ && value <= top) return value - tc_;
    if (value > top_from(0)) return std::nullopt;
    return std::uint64_t{top} - tc_ + 1 + value;  // through 0
}

// The first stretch may differ from later periods, since TC can start above the resetting match.
// With a top of 9 and TC at 4, 0 comes after 6 counts, so 17 counts leave 11 % 10 = 1. The sums
// are 64-bit because a full period can be 2^32 counts.
std::uint32_t Pwm::after_counts(std::uint64_t n) const {
    const std::uint64_t to_zero = std::uint64_t{top_from(tc_)} - tc_ + 1;
    if (n < to_zero) return static_cast<std::uint32_t>(tc_ + n);
    return static_cast<std::uint32_t>((n - to_zero) % (std::uint64_t{top_from(0)} + 1));
}

std::optional<std::uint64_t> Pwm::counts_to_next(bool edges) const {
    std::optional<std::uint64_t> best;
    const auto consider = [&](std::uint32_t value) {
        const auto n = counts_until(value);
        if (n && (!best || *n < *best)) best = n;
    };
    for (unsigned k = 0; k < kMatches; ++k) {
        const std::uint32_t bits = mcr_ >> (3 * k) & 7;
        // A match whose IR bit is already set would change nothing, so it is no event until the
        // firmware clears the bit. A stopping match counts regardless.
        if (((bits & kMcrInterrupt) && !(ir_ & ir_bit(k))) || (bits & kMcrStop)) consider(mr_[k]);
    }
    // Latched values are taken when TC becomes 0, so that is the count to wait for.
    if (pwm_mode() && ler_) consider(0);
    if (edges && pwm_mode()) {
        for (unsigned n = 1; n <= kOutputs; ++n) {
            if (!drives(n)) continue;
            // An output rises at 0 and falls at its match value.
            consider(0);
            consider(mr_[n]);
        }
    }
    return best;
}

void Pwm::advance(Cycles to) {
    const Cycles elapsed = to - synced_at_;
    synced_at_ = to;
    if (!counting_) return;
    // Cycles short of a full count carry over in phase_. With 4 cycles a count, phase 3 and 6
    // elapsed, the total of 9 gives 2 counts and leaves phase 1.
    const Cycles total = phase_ + elapsed;
    std::uint64_t n = total / count_cycles_;
    phase_ = total % count_cycles_;
    // Each match is taken separately because reached() may change the match values or stop the
    // counter, which alters the path of the remaining counts. Each step is at least one count, so
    // the loop ends.
    while (n > 0 && counting_) {
        const auto d = counts_to_next(false);
        if (!d || *d > n) {
            tc_ = after_counts(n);
            return;
        }
        tc_ = after_counts(*d);
        n -= *d;
        reached(tc_, tc_ == 0);
    }
}

// A resetting match needs no action here, because top_from() already makes the next count 0.
void Pwm::reached(std::uint32_t tc, bool period_start) {
    if (period_start && pwm_mode()) {
        // Latched values are copied before the matches are tested, so a new value of 0 already
        // matches at this period start.
        for (unsigned k = 0; k < kMatches; ++k)
            if (ler_ >> k & 1) mr_[k] = written_[k];
        ler_ = 0;
    }
    for (unsigned k = 0; k < kMatches; ++k) {
        if (mr_[k] != tc) continue;
        const std::uint32_t bits = mcr_ >> (3 * k) & 7;
        if (bits & kMcrInterrupt) ir_ |= ir_bit(k);
        if (bits & kMcrStop) {
            tcr_ &= ~kTcrEnable;
            counting_ = false;
            // advance() has already stored the leftover cycles. Clearing them makes the counter
            // wait one full count after it is enabled again.
            phase_ = 0;
        }
    }
}

Cycles Pwm::next_event() const {
    if (!counting_) return kNever;
    const auto d = counts_to_next(edges_);
    if (!d) return kNever;
    // The next count completes when the current one has run its remaining cycles, and the others
    // follow at full length. Synced at 100 with phase 1 of 4, the first count falls at 103 and the
    // third at 111.
    const Cycles first = synced_at_ + (count_cycles_ - phase_);
    // Tested by division, as the multiplication below could overflow for a distant match.
    if (*d - 1 > (kNever - first) / count_cycles_) return kNever;
    return first + (*d - 1) * count_cycles_;
}

void Pwm::sync() {
    advance(clock_.now());
    update();
}

// Call this only after advance(), since it replaces the rate by which elapsed time is counted. A
// divider of 4 and PR = 24 give 100 cycles a count.
void Pwm::refresh() {
    count_cycles_ = Cycles{sc_.pclk_divider(SystemControl::kPclkPwm1)} * (Cycles{pr_} + 1);
    counting_ = counting();
    // next_event() subtracts phase_ from count_cycles_, so phase_ must stay below it. If a count
    // shrinks from 100 cycles to 10 after 50 have passed, phase_ becomes 9 and the count completes
    // on the next cycle.
    phase_ = std::min(phase_, count_cycles_ - 1);
}

void Pwm::clock_changed() {
    advance(clock_.now());  // at the rate counted so far
    refresh();
    update();
    raise({.kind = Signal::Kind::NextEvent});
}

void Pwm::pins_changed() { update(); }

void Pwm::set_edge_signals(bool on) {
    sync();
    edges_ = on;
    // Forgetting the levels makes update() signal the present level of each driven output once
    // when edges are turned on, giving a recording its starting point.
    signalled_level_.fill(std::nullopt);
    update();
    raise({.kind = Signal::Kind::NextEvent});
}

std::optional<double> Pwm::duty(unsigned output) const {
    if (!drives(output)) return std::nullopt;
    // Without a running PWM period there is no share to compute, so the held level stands as 1 or
    // 0.
    if (!pwm_mode() || !counting_) return output_high(output) ? 1.0 : 0.0;
    const std::uint64_t period = std::uint64_t{top_from(0)} + 1;
    // With MR0 = 9 resetting and MR1 = 4, output 1 gives 4 / 10 = 0.4. A match value past the
    // period is capped to give 1.
    return static_cast<double>(std::min<std::uint64_t>(mr_[output], period)) / static_cast<double>(period);
}

void Pwm::update() {
    if (const bool line = ir_ != 0; line != line_) {
        line_ = line;
        raise({.kind = Signal::Kind::Interrupt, .irq = kIrq, .level = line});
    }
    for (unsigned n = 1; n <= kOutputs; ++n) {
        const auto pin = static_cast<std::uint8_t>(n - 1);
        const std::optional<double> d = duty(n);
        // An empty duty differs from 0, so a pin let go is signalled separately from an output
        // held low.
        if (d != signalled_duty_[n - 1]) {
            signalled_duty_[n - 1] = d;
            raise({.kind = Signal::Kind::PinDuty, .port = kPort, .pin = pin, .driven = d.has_value(),
                   .duty = d.value_or(0)});
        }
        const std::optional<bool> level = edges_ && d ? std::optional(output_high(n)) : std::nullopt;
        if (level && level != signalled_level_[n - 1])
            raise({.kind = Signal::Kind::PinLevel, .port = kPort, .pin = pin, .level = *level, .driven = true});
        // This stores none while edges are off or the pin is not driven, so the level is signalled
        // afresh once the output returns.
        signalled_level_[n - 1] = level;
    }
}

template <class Self>
auto Pwm::state(Self& s) {
    return std::tie(s.ir_, s.tcr_, s.tc_, s.pr_, s.mcr_, s.pcr_, s.ler_, s.ctcr_, s.ccr_, s.mr_, s.written_,
                    s.synced_at_, s.count_cycles_, s.phase_, s.counting_, s.line_, s.signalled_duty_);
}

void Pwm::save(StateWriter& out) const { out(state(*this)); }
void Pwm::load(StateReader& in) { in(state(*this)); }

std::optional<std::uint32_t> Pwm::peek(std::uint32_t offset) const {
    // TC and PC as sync() would bring them: no match that changes anything
    // lies between the last sync and now, or it would have been an event.
    const Cycles total = counting_ ? phase_ + (clock_.now() - synced_at_) : phase_;
    const std::uint32_t tc = counting_ ? after_counts(total / count_cycles_) : tc_;
    // PC is the part of the current count already passed, in PCLK ticks: 50 cycles into a count at
    // divider 4 reads 12.
    const Cycles prescale = (total % count_cycles_) / sc_.pclk_divider(SystemControl::kPclkPwm1);
    // Reads give the value last written, even while the one in effect still waits for its latch.
    if (const auto k = match_at(offset)) return written_[*k];
    switch (offset) {
        case kIr: return ir_;
        case kTcr: return tcr_;
        case kTc: return tc;
        case kPr: return pr_;
        case kPc: return static_cast<std::uint32_t>(prescale);
        case kMcr: return mcr_;
        case kCcr: return ccr_;
        case kCr0:
        case kCr1: return 0;
        case kPcr: return pcr_;
        case kLer: return ler_;
        case kCtcr: return ctcr_;
        default: return std::nullopt;
    }
}

std::optional<std::uint32_t> Pwm::read(std::uint32_t offset, unsigned width) {
    if (width != 4) return std::nullopt;
    const auto value = peek(offset);
    if (value && !sc_.powered(SystemControl::kPconpPwm1)) {
        diag_.guest_error(name(), "read while unpowered (PCONP bit 6 clear); reads 0");
        return 0;
    }
    sync();
    return peek(offset);
}

bool Pwm::write(std::uint32_t offset, unsigned width, std::uint32_t value) {
    // peek() serves here as the test for whether a register exists. An unpowered write below still
    // returns true, because the register is there and only ignores the value.
    if (width != 4 || !peek(offset)) return false;
    if (!sc_.powered(SystemControl::kPconpPwm1)) {
        diag_.guest_error(name(), "write while unpowered (PCONP bit 6 clear); ignored");
        return true;
    }
    // Elapsed counts must be settled with the old registers before any of them changes.
    sync();
    if (const auto k = match_at(offset)) {
        written_[*k] = value;
        if (!pwm_mode()) mr_[*k] = value;
    } else {
        switch (offset) {
            case kIr: ir_ &= ~(value & kIrMask); break;  // write one to clear
            case kTcr:
                tcr_ = value & kTcrMask;
                if (tcr_ & kTcrReset) {  // held at 0 while set
                    tc_ = 0;
                    phase_ = 0;
                }
                break;
            case kTc: tc_ = value; break;
            case kPr: pr_ = value; break;
            case kPc:
                // Capping at PR keeps the phase within one count. With divider 4, writing 5 sets
                // the phase to 20 cycles.
                phase_ = Cycles{std::min(value, pr_)} * sc_.pclk_divider(SystemControl::kPclkPwm1);
                break;
            case kMcr: mcr_ = value & kMcrMask; break;
            case kCcr:
                ccr_ = value & 0x3F;
                if (ccr_) diag_.unimplemented(name(), "capture inputs (CCR)");
                break;
            case kCr0:
            case kCr1: diag_.guest_error(name(), "CR0 and CR1 are read-only; write ignored"); break;
            case kPcr:
                pcr_ = value & kPcrMask;
                if (pcr_ & kPcrSelMask) diag_.unimplemented(name(), "double-edge outputs (PCR PWMSEL)");
                break;
            case kLer: ler_ = value & kLerMask; break;
            case kCtcr:
                ctcr_ = value & 0xF;
                if (ctcr_ & 3) diag_.unimplemented(name(), "counter mode (CTCR)");
                break;
            default: return false;
        }
    }
    // duty() and next_event() both rely on the cached counting flag, so refresh() has to come
    // before the signals.
    refresh();
    update();
    raise({.kind = Signal::Kind::NextEvent});
    return true;
}

}  // namespace vboard
