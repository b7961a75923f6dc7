/*
 * Advances a timer by whole stretches between matches instead of count by count. sync() turns the
 * cycles since synced_at_ into PCLK edges, those into TC counts through the prescaler, and hands
 * the counts to advance(), which jumps from match to match and applies each with apply_match().
 * These helpers work on a Count passed in, so period() and next_event() can run the same rules on
 * a scratch copy without touching the timer. On a powered timer read() and write() sync first, and
 * update_line() carries a change of IR to the interrupt line.
 */
#include "chip/timer_model.h"

#include <algorithm>

namespace vboard {

namespace {

enum Offset : std::uint32_t {
    kIr = 0x00,
    kTcr = 0x04,
    kTc = 0x08,
    kPr = 0x0C,
    kPc = 0x10,
    kMcr = 0x14,
    kMr0 = 0x18,
    kMr3 = 0x24,
    kCcr = 0x28,
    kCr0 = 0x2C,
    kCr1 = 0x30,
    kEmr = 0x3C,
    kCtcr = 0x70,
};

constexpr std::uint32_t kTcrEnable = 1u << 0, kTcrReset = 1u << 1;
constexpr unsigned kMcrInterrupt = 1, kMcrReset = 2, kMcrStop = 4;
constexpr std::uint32_t kIrBits = 0x3F;
constexpr std::uint32_t kEmrBits = 0xFFF;

struct Block {
    unsigned pconp_bit, pclk_field;
};
// Indexed by the timer's number without a check, so index must be 0 to 3.
constexpr Block kBlocks[] = {
    {SystemControl::kPconpTimer0, SystemControl::kPclkTimer0},
    {SystemControl::kPconpTimer1, SystemControl::kPclkTimer1},
    {SystemControl::kPconpTimer2, SystemControl::kPclkTimer2},
    {SystemControl::kPconpTimer3, SystemControl::kPclkTimer3},
};

}  // namespace

Timer::Timer(unsigned index, Clock& clock, Diagnostics& diag, const SystemControl& sc)
    : index_(index), name_("timer" + std::to_string(index)), clock_(clock), diag_(diag), sc_(sc) {
    reset();
}

void Timer::reset() {
    state_ = {.tc = 0, .ir = 0, .em = 0, .running = false};
    tcr_ = pr_ = pc_ = mcr_ = ccr_ = emr_ = ctcr_ = 0;
    mr_.fill(0);
    synced_at_ = clock_.now();
    update_line();
}

bool Timer::powered() const { return sc_.powered(kBlocks[index_].pconp_bit); }

bool Timer::counting() const {
    return state_.running && !(tcr_ & kTcrReset) && (ctcr_ & 3) == 0 && powered();
}

std::uint64_t Timer::divider() const { return sc_.pclk_divider(kBlocks[index_].pclk_field); }

// Counts from tc until the next acting match takes effect, or nothing if no match register acts.
// The subtraction wraps at 32 bits: MR 5 with TC 3 gives 3, with TC 5 gives 1, and with TC 6 gives
// 2^32, hence the 64-bit result.
std::optional<std::uint64_t> Timer::counts_to_match(std::uint32_t tc) const {
    std::optional<std::uint64_t> nearest;
    for (unsigned n = 0; n < kMatches; ++n) {
        if (!acts_on(n)) continue;
        // TC stays at MRn's value for one count; the count that ends the stay acts.
        const std::uint64_t counts = std::uint64_t{static_cast<std::uint32_t>(mr_[n] - tc)} + 1;
        if (!nearest || counts < *nearest) nearest = counts;
    }
    return nearest;
}

// s.tc must stand at the match value. The loop only gathers reset and stop, so registers holding
// the same value all compare with the same TC. A reset wins over the increment; a stop without one
// leaves TC at the match value. Returns whether TC was reset.
bool Timer::apply_match(Count& s) const {
    bool reset = false, stop = false;
    for (unsigned n = 0; n < kMatches; ++n) {
        if (mr_[n] != s.tc) continue;
        const unsigned bits = mcr_bits(n);
        if (bits & kMcrInterrupt) s.ir |= 1u << n;
        reset |= (bits & kMcrReset) != 0;
        stop |= (bits & kMcrStop) != 0;
        const std::uint8_t em = 1u << n;
        switch (emc(n)) {
            case 1: s.em &= ~em; break;
            case 2: s.em |= em; break;
            case 3: s.em ^= em; break;
            default: break;
        }
    }
    if (reset) s.tc = 0;
    if (stop) s.running = false;
    if (!reset && !stop) ++s.tc;
    return reset;
}

// Runs a scratch count from TC 0 to the first reset. With MR1 3 toggling and MR0 9 resetting it
// takes 4 counts, then 6, so the period is 10. Gives nothing when no match acts or a stop comes
// before any reset.
std::optional<std::uint64_t> Timer::period() const {
    Count s{.tc = 0, .ir = 0, .em = 0, .running = true};
    std::uint64_t length = 0;
    // At most one stop at each match register's value before the reset.
    for (unsigned matches = 0; matches <= kMatches; ++matches) {
        const auto counts = counts_to_match(s.tc);
        if (!counts) return std::nullopt;
        length += *counts;
        s.tc += static_cast<std::uint32_t>(*counts - 1);
        if (apply_match(s)) return length;
        if (!s.running) return std::nullopt;
    }
    return std::nullopt;
}

// s must be running at TC 0, and stays so. One period already sets each IR bit that further ones
// would.
void Timer::take_periods(Count& s, std::uint64_t periods, std::uint64_t length) const {
    // A period's effect on each match output is one of: none, clear, set,
    // toggle. Taken from EM all 0 and all 1, it is known for every bit;
    // `periods` of it are one period's, less a toggle when they are even.
    Count from0{.tc = 0, .ir = s.ir, .em = 0, .running = true};
    Count from1{.tc = 0, .ir = s.ir, .em = 0x0F, .running = true};
    // The shortcut in advance() does not come back here: after exactly one period no counts are
    // left for it.
    advance(from0, length);
    advance(from1, length);
    const std::uint8_t once = (from1.em & s.em) | (from0.em & ~s.em & 0x0F);
    // A toggled bit ends 1 from 0 and 0 from 1. Over 2 periods it is back where it was, while
    // cleared and set bits keep the result of one period.
    const std::uint8_t toggles = from0.em & ~from1.em & 0x0F;
    s.em = periods % 2 ? once : (once & ~toggles) | (s.em & toggles);
    s.ir = from0.ir;
}

void Timer::advance(Count& s, std::uint64_t counts) const {
    while (counts > 0 && s.running) {
        const auto to_match = counts_to_match(s.tc);
        if (!to_match || *to_match > counts) {
            // No match takes effect within these counts; the cast keeps them modulo 2^32, as TC
            // itself wraps.
            s.tc += static_cast<std::uint32_t>(counts);
            return;
        }
        s.tc += static_cast<std::uint32_t>(*to_match - 1);
        counts -= *to_match;
        if (!apply_match(s) || !s.running) continue;
        // From TC 0 the same counts follow: take the whole periods at once,
        // leaving one or two to count through.
        if (const auto length = period(); length && counts >= 2 * *length) {
            // With a period of 10 and 47 counts left, 3 periods are taken at once and 17 counts
            // remain.
            const std::uint64_t periods = counts / *length - 1;
            take_periods(s, periods, *length);
            counts -= periods * *length;
        }
    }
}

void Timer::sync() {
    const Cycles now = clock_.now();
    if (counting()) {
        const std::uint64_t d = divider();
        // PCLK edges fall on multiples of d: with d 4, from cycle 6 to 17 they are at 8, 12 and
        // 16, and 17 / 4 - 6 / 4 = 3. The present divider is used for the whole span, so a sync is
        // due before it changes.
        const std::uint64_t edges = now / d - synced_at_ / d;
        const std::uint64_t total = pc_ + edges;
        pc_ = static_cast<std::uint32_t>(total % prescale());
        const bool was_running = state_.running;
        advance(state_, total / prescale());
        if (was_running && !state_.running) pc_ = 0;  // a stop match
        raise({.kind = Signal::Kind::NextEvent});
    }
    // Moves even while the timer stands still, so idle cycles are not counted once it starts.
    synced_at_ = now;
    update_line();
}

Cycles Timer::next_event() const {
    if (!counting()) return kNever;
    // The first count that sets an IR bit still clear; each match register's
    // value comes up at most twice before TC repeats itself.
    Count s = state_;
    unsigned __int128 counts = 0;
    for (unsigned matches = 0; matches < 3 * kMatches && s.running; ++matches) {
        const auto to_match = counts_to_match(s.tc);
        if (!to_match) return kNever;
        counts += *to_match;
        s.tc += static_cast<std::uint32_t>(*to_match - 1);
        const std::uint8_t before = s.ir;
        apply_match(s);
        if (s.ir & ~before) {
            // Count k (from 1) comes at PCLK edge synced + (PR + 1 - PC) + (k - 1) x (PR + 1).
            const std::uint64_t d = divider();
            // With d 4, synced_at_ 6, PR 2, PC 1 and 3 counts to go: 1 + 2 + 2 x 3 = edge 9, which
            // is cycle 36.
            const unsigned __int128 edge =
                synced_at_ / d + (prescale() - pc_ % prescale()) + (counts - 1) * prescale();
            const unsigned __int128 cycle = edge * d;
            return cycle >= kNever ? kNever : static_cast<Cycles>(cycle);
        }
    }
    return kNever;
}

void Timer::update_line() {
    const bool level = state_.ir != 0;
    if (level == line_) return;
    line_ = level;
    raise({.kind = Signal::Kind::Interrupt, .irq = static_cast<std::uint8_t>(irq()), .level = level});
}

std::optional<std::uint32_t> Timer::peek(std::uint32_t offset) const {
    switch (offset) {
        case kIr: return state_.ir;                                         // IR
        // A stop match clears the enable bit, so it comes from state_.running and not from tcr_.
        case kTcr: return (state_.running ? kTcrEnable : 0) | (tcr_ & kTcrReset);  // TCR
        case kTc: return state_.tc;                                         // TC
        case kPr: return pr_;                                               // PR
        case kPc: return pc_;                                               // PC
        case kMcr: return mcr_;                                             // MCR
        case kCcr: return ccr_;                                             // CCR
        case kCr0:                                                          // CR0
        case kCr1: return 0;                                                // CR1: nothing captured
        case kEmr: return (emr_ & ~0x0Fu) | state_.em;                      // EMR
        case kCtcr: return ctcr_;                                           // CTCR
        default:
            if (offset >= kMr0 && offset <= kMr3 && offset % 4 == 0) return mr_[(offset - kMr0) / 4];  // MR0-3
            return std::nullopt;
    }
}

std::optional<std::uint32_t> Timer::read(std::uint32_t offset, unsigned width) {
    // peek() serves as the test for a known offset: a register that reads 0 still passes, an
    // unmapped offset does not.
    if (width != 4 || !peek(offset)) return std::nullopt;
    if (!powered()) {
        guest_error("read while unpowered (PCONP bit " + std::to_string(kBlocks[index_].pconp_bit) +
                    " is 0); reads 0");
        return 0;
    }
    sync();
    return peek(offset);
}

bool Timer::write(std::uint32_t offset, unsigned width, std::uint32_t value) {
    if (width != 4 || !peek(offset)) return false;
    if (!powered()) {
        guest_error("written while unpowered (PCONP bit " + std::to_string(kBlocks[index_].pconp_bit) +
                    " is 0); writes ignored");
        return true;
    }
    // Counts up to now run under the old register values before the write changes them.
    sync();
    switch (offset) {
        case kIr: state_.ir &= ~(value & kIrBits); break;  // IR: write one to clear
        case kTcr:                                          // TCR
            state_.running = value & kTcrEnable;
            tcr_ = value & kTcrReset;
            // The reset bit stays in tcr_, so counting() is false until a later write clears it.
            if (tcr_) state_.tc = pc_ = 0;
            break;
        case kTc: state_.tc = value; break;  // TC
        case kPr: pr_ = value; break;        // PR
        case kPc: pc_ = value; break;        // PC
        case kMcr: mcr_ = value & 0xFFF; break;  // MCR
        case kCcr:                               // CCR
            ccr_ = value & 0x3F;
            if (ccr_) diag_.unimplemented(name(), "capture (CCR): the capture pins are not on this board");
            break;
        case kCr0:
        case kCr1: guest_error("capture registers are read-only; write ignored"); break;
        case kEmr:  // EMR: the match outputs' levels and what a match does to them
            emr_ = value & kEmrBits;
            state_.em = value & 0x0F;
            break;
        case kCtcr:  // CTCR
            ctcr_ = value & 0x0F;
            if (ctcr_ & 3)
                diag_.unimplemented(name(), "counter mode (CTCR): the count inputs are not on this board; "
                                            "the counter stands still");
            break;
        // peek() has turned away unknown offsets, so only MR0 to MR3 come here.
        default: mr_[(offset - kMr0) / 4] = value; break;  // MR0-3
    }
    update_line();
    raise({.kind = Signal::Kind::NextEvent});
    return true;
}

void Timer::guest_error(const std::string& what) const { diag_.guest_error(name(), what); }

template <class Self>
auto Timer::state(Self& s) {
    // The order is the snapshot's layout. line_ is restored along with IR, as load() raises no
    // Interrupt signal.
    return std::tie(s.state_.tc, s.state_.ir, s.state_.em, s.state_.running, s.tcr_, s.pr_, s.pc_, s.mcr_, s.ccr_, s.emr_, s.ctcr_, s.mr_,
                    s.synced_at_, s.line_);
}

void Timer::save(StateWriter& out) const { out(state(*this)); }
void Timer::load(StateReader& in) { in(state(*this)); }

}  // namespace vboard
