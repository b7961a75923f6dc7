/*
 * Works out the core clock on demand from the source selector, PLL0 and the divider. A PLL lock or
 * an oscillator start-up is no event here but a time, lock_at or osc_ready_at_, which is compared
 * with the clock whenever the state is asked for. read() and write() call sync() first, so that a
 * change which came due since the last access reaches the clock before the access acts. PLL
 * settings wait in con_written and cfg_written until write_feed() has seen the feed pair and
 * apply_feed() puts them in effect. next_event() tells when time alone will change the core clock.
 */
#include "chip/sc_model.h"

#include <tuple>

#include <algorithm>

namespace vboard {

namespace {

// Byte offsets from the block's base. peek() and write() both switch on them, so a new register
// needs a case in each.
enum Offset : std::uint32_t {
    kFlashCfg = 0x000,
    kMemMap = 0x040,
    kPll0Con = 0x080,
    kPll0Cfg = 0x084,
    kPll0Stat = 0x088,
    kPll0Feed = 0x08C,
    kPll1Con = 0x0A0,
    kPll1Cfg = 0x0A4,
    kPll1Stat = 0x0A8,
    kPll1Feed = 0x0AC,
    kPCon = 0x0C0,
    kPConP = 0x0C4,
    kCclkCfg = 0x104,
    kClkSrcSel = 0x10C,
    kScs = 0x1A0,
    kPclkSel0 = 0x1A8,
    kPclkSel1 = 0x1AC,
    kRsid = 0x180,
    kClkOutCfg = 0x1C8,
};

constexpr std::uint32_t kPll0CfgMask = 0x00FF'7FFF;  // MSEL 14:0, NSEL 23:16
// PLL1 layout (unverified): MSEL1 4:0, PSEL1 6:5; PLL1STAT PLLE1 8, PLLC1 9, PLOCK1 10.
constexpr std::uint32_t kPll1CfgMask = 0x7F;
constexpr unsigned kPll1StatEnableShift = 8;
// The two enable bits of con land at 24 and 25, the lock bit right above them at 26.
constexpr unsigned kPll0StatEnableShift = 24;

constexpr std::uint32_t kScsOscRange = 1u << 4;
constexpr std::uint32_t kScsOscEn = 1u << 5;
// Never stored in scs_: peek() derives it from osc_ready_at_, and write() masks it out.
constexpr std::uint32_t kScsOscStat = 1u << 6;

constexpr std::uint64_t kMHz = 1'000'000;
constexpr std::uint32_t kMaxCoreHz = 100'000'000;

// RSID: POR 0, EXTR 1, WDTR 2, BODR 3.
constexpr std::uint32_t kRsidPor = 1u << 0, kRsidExtr = 1u << 1, kRsidWdtr = 1u << 2, kRsidBits = 0xF;

constexpr std::uint32_t kFeedFirst = 0xAA;
constexpr std::uint32_t kFeedSecond = 0x55;

}  // namespace

// rsid_ is set here and not in reset(), so that power-on is recorded once and later resets keep
// what has gathered. The other registers have no value until reset() runs.
SystemControl::SystemControl(Clock& clock, Diagnostics& diag) : clock_(clock), diag_(diag), rsid_(kRsidPor) {
    reset();
}

// Causes are ORed in, so several resets in a row leave several bits set until software clears them
// through RSID.
void SystemControl::record_reset(ResetCause cause) {
    switch (cause) {
        case ResetCause::External: rsid_ |= kRsidExtr; break;
        case ResetCause::Watchdog: rsid_ |= kRsidWdtr; break;
        case ResetCause::SystemRequest: break;
    }
}

void SystemControl::reset() {
    flashcfg_ = 0x303A;
    pll0_ = {};
    pll1_ = {};
    pcon_ = 0;
    pconp_ = 0x042887DE;
    cclkcfg_ = 0;
    clksrcsel_ = 0;
    scs_ = 0;
    // kNever stands for an oscillator that is off; osc_running() needs no flag of its own.
    osc_ready_at_ = kNever;
    pclksel_[0] = pclksel_[1] = 0;
    clkoutcfg_ = 0;
    memmap_ = 1;
    synced_at_ = clock_.now();
    // Comes last because core_hz() reads the fields set above. With no PLL and a divider of 1 it
    // gives the IRC's 4 MHz.
    clock_.set_core_hz(core_hz());
}

std::uint32_t SystemControl::pll0_input_hz() const {
    switch (clksrcsel_ & 3) {
        case 1: return osc_running() ? kMainOscHz : kIrcHz;
        case 2: return kRtcOscHz;
        default: return kIrcHz;  // 0 and the reserved 3
    }
}

// The product is formed in 64 bits and divided last, so no fraction is lost early. With the 12 MHz
// oscillator and PLL0CFG 0x00050063, M is 100 and N is 6: 2 * 100 * 12 / 6 = 400 MHz.
std::uint64_t SystemControl::pll0_fcco_hz() const {
    const std::uint64_t m = (pll0_.cfg & 0x7FFF) + 1;
    const std::uint64_t n = ((pll0_.cfg >> 16) & 0xFF) + 1;
    return 2 * m * pll0_input_hz() / n;
}

// Turns true by the mere passing of time once lock_at is reached, with no write involved;
// next_event() exists to announce that moment.
bool SystemControl::pll0_drives_core() const {
    return pll0_.enabled() && pll0_.connected() && pll0_.lock_at <= clock_.now();
}

std::uint32_t SystemControl::core_hz() const {
    const std::uint64_t pllclk = pll0_drives_core() ? pll0_fcco_hz() : pll0_input_hz();
    // The field holds the divider minus one: 400 MHz with CCLKCFG 3 gives 100 MHz, just within the
    // limit.
    return static_cast<std::uint32_t>(pllclk / ((cclkcfg_ & 0xFF) + 1));
}

Cycles SystemControl::cycles_after_us(unsigned us) const {
    // Rounds up, so a delay is not cut short: 500 us at 4 MHz is 2000 cycles, and 100 us at 32768
    // Hz is 3.28, hence 4. A later change of the core clock does not rescale a time already set.
    return (std::uint64_t{us} * clock_.core_hz() + kMHz - 1) / kMHz;
}

Cycles SystemControl::next_event() const {
    // The core clock changes by itself only when it waits for a lock or for
    // the oscillator it was switched to.
    Cycles t = kNever;
    // Compared with synced_at_, not with the present: a lock that has passed but was not yet
    // synced is still reported, as a time in the past. A PLL that is enabled but not connected
    // cannot move the core clock and is left out.
    if (pll0_.enabled() && pll0_.connected() && pll0_.lock_at > synced_at_) t = pll0_.lock_at;
    if (osc_selected() && osc_ready_at_ > synced_at_) t = std::min(t, osc_ready_at_);
    return t;
}

void SystemControl::sync() {
    raise({.kind = Signal::Kind::NextEvent});  // a lock or a start-up may have come
    // From here on next_event() drops the times that have passed, so this must go with the update
    // of the clock below.
    synced_at_ = clock_.now();
    update_core_clock();
}

// Both warnings leave the result as it is: the computed rate is handed to the clock even above the
// limit.
void SystemControl::update_core_clock() {
    if (osc_selected() && !osc_running())
        guest_error("main oscillator selected by CLKSRCSEL while not running; the IRC stands in");
    const std::uint32_t hz = core_hz();
    if (hz > kMaxCoreHz)
        guest_error("core clock " + std::to_string(hz / kMHz) + " MHz is above the chip's 100 MHz");
    clock_.set_core_hz(hz);
}

// Shows the values in effect, not those written and waiting for a feed. Lock does not depend on
// the connect bit, so software can poll for it before connecting. With cfg 0x00050063, enabled,
// connected and locked, it reads 0x07050063.
std::uint32_t SystemControl::pll0_stat() const {
    const bool locked = pll0_.enabled() && pll0_.lock_at <= clock_.now();
    return pll0_.cfg | (pll0_.con & 3) << kPll0StatEnableShift |
           std::uint32_t{locked} << (kPll0StatEnableShift + 2);
}

std::uint32_t SystemControl::pll1_stat() const {
    const bool locked = pll1_.enabled() && pll1_.lock_at <= clock_.now();
    return pll1_.cfg | (pll1_.con & 3) << kPll1StatEnableShift |
           std::uint32_t{locked} << (kPll1StatEnableShift + 2);
}

std::optional<std::uint32_t> SystemControl::read(std::uint32_t offset, unsigned width) {
    if (width != 4) return std::nullopt;
    // Must precede peek(), which is const and cannot hand a clock change on.
    sync();
    if (offset == kPll0Feed || offset == kPll1Feed) guest_error("PLL feed registers are write-only; read as 0");
    return peek(offset);
}

// The result is the clock up to which repeated reads give the same value, or 0 when nothing can be
// promised. A refused access and the feed registers, whose reads warn, give 0.
Cycles SystemControl::read_steady_until(std::uint32_t offset, unsigned width) const {
    const Cycles now = clock_.now();
    if (width != 4 || !peek(offset) || offset == kPll0Feed || offset == kPll1Feed) return 0;
    // The read's sync() would warn, or catch up on a change not yet seen.
    if ((osc_selected() && !osc_running()) || core_hz() > kMaxCoreHz || next_event() <= now) return 0;
    // A PLL that is off, or has locked already, changes its status only by a write, so its answer
    // is kNever.
    const auto lock = [now](const Pll& pll) { return pll.enabled() && pll.lock_at > now ? pll.lock_at : kNever; };
    switch (offset) {
        case kPll0Stat: return lock(pll0_);
        case kPll1Stat: return lock(pll1_);
        case kScs: return scs_ & kScsOscEn && !osc_running() ? osc_ready_at_ : kNever;
        default: return kNever;
    }
}

std::optional<std::uint32_t> SystemControl::peek(std::uint32_t offset) const {
    switch (offset) {
        case kFlashCfg: return flashcfg_;         // FLASHCFG
        case kMemMap: return memmap_;             // MEMMAP
        case kPll0Con: return pll0_.con_written;  // PLL0CON
        case kPll0Cfg: return pll0_.cfg_written;  // PLL0CFG
        case kPll0Stat: return pll0_stat();       // PLL0STAT
        case kPll1Con: return pll1_.con_written;  // PLL1CON
        case kPll1Cfg: return pll1_.cfg_written;  // PLL1CFG
        case kPll1Stat: return pll1_stat();       // PLL1STAT
        case kPCon: return pcon_;                 // PCON
        case kPConP: return pconp_;               // PCONP
        case kCclkCfg: return cclkcfg_;           // CCLKCFG
        case kClkSrcSel: return clksrcsel_;       // CLKSRCSEL
        case kScs:                                // SCS
            // OSCSTAT is worked out from the clock at each look, so even a peek() without a sync()
            // sees it up to date.
            return scs_ | (osc_running() ? kScsOscStat : 0);
        case kPclkSel0: return pclksel_[0];  // PCLKSEL0
        case kPclkSel1: return pclksel_[1];  // PCLKSEL1
        case kClkOutCfg: return clkoutcfg_;  // CLKOUTCFG
        case kRsid: return rsid_;            // RSID
        case kPll0Feed:
        case kPll1Feed: return 0;  // write-only
        default: return std::nullopt;
    }
}

bool SystemControl::write(std::uint32_t offset, unsigned width, std::uint32_t value) {
    if (width != 4) return false;
    // Comes before the register changes, so that time passed is settled under the old settings and
    // the delays started below are counted at the present core clock.
    sync();
    // A feed sequence is two consecutive SC writes; anything else between breaks it.
    if (offset != kPll0Feed) pll0_.fed_aa = false;
    // A write to one PLL's feed breaks the other's sequence too, and so does a write to an offset
    // that is refused further down.
    if (offset != kPll1Feed) pll1_.fed_aa = false;
    switch (offset) {
        case kFlashCfg: flashcfg_ = value & 0xFFFF; break;  // FLASHCFG
        case kMemMap:                                       // MEMMAP
            memmap_ = value & 1;
            if (memmap_ == 0) unimplemented("MEMMAP 0 (boot ROM vectors at 0)");
            break;
        case kPll0Con: pll0_.con_written = value & 3; break;             // PLL0CON
        case kPll0Cfg: pll0_.cfg_written = value & kPll0CfgMask; break;  // PLL0CFG
        case kPll0Feed: write_feed(pll0_, value, true); break;           // PLL0FEED
        case kPll1Con: pll1_.con_written = value & 3; break;             // PLL1CON
        case kPll1Cfg: pll1_.cfg_written = value & kPll1CfgMask; break;  // PLL1CFG
        case kPll1Feed: write_feed(pll1_, value, false); break;          // PLL1FEED
        case kPCon:                                                      // PCON
            pcon_ = value & 0x1F;
            if (pcon_ & 3) unimplemented("power-down modes (PCON.PM)");
            break;
        case kPConP: pconp_ = value; break;             // PCONP
        case kCclkCfg: cclkcfg_ = value & 0xFF; break;  // CCLKCFG
        case kClkSrcSel:                                // CLKSRCSEL
            if (pll0_.connected() && (value & 3) != (clksrcsel_ & 3))
                guest_error("CLKSRCSEL changed while PLL0 is connected");
            clksrcsel_ = value & 3;
            break;
        case kScs: {  // SCS
            const bool was_on = scs_ & kScsOscEn;
            scs_ = value & (kScsOscRange | kScsOscEn);
            const bool on = scs_ & kScsOscEn;
            // Only the change from off to on starts the delay; writing SCS again with OSCEN set
            // does not restart it. At 4 MHz, OSCEN set at clock 1000 makes the oscillator ready at
            // 3000.
            if (on && !was_on) osc_ready_at_ = clock_.now() + cycles_after_us(kOscStartupUs);
            if (!on) osc_ready_at_ = kNever;
            break;
        }
        case kPclkSel0: pclksel_[0] = value; break;  // PCLKSEL0
        case kPclkSel1: pclksel_[1] = value; break;  // PCLKSEL1
        case kClkOutCfg:                             // CLKOUTCFG
            clkoutcfg_ = value & 0x1FF;
            if (clkoutcfg_ & 0x100) unimplemented("CLKOUT pin");
            break;
        case kRsid: rsid_ &= ~(value & kRsidBits); break;  // RSID: write one to clear
        case kPll0Stat:
        case kPll1Stat: guest_error("PLL status registers are read-only; write ignored"); break;
        default: return false;
    }
    update_core_clock();
    // Raised for every accepted write, whether or not the core rate moved: PCLKSEL and PCONP also
    // alter what the peripherals run at.
    raise({.kind = Signal::Kind::ClockRate});
    return true;
}

void SystemControl::write_feed(Pll& pll, std::uint32_t value, bool is_pll0) {
    // Tested before fed_aa is overwritten. The sequence 0xAA, 0xAA, 0x55 still applies, since the
    // second 0xAA arms it anew; other values disarm it, and so does the 0x55 itself.
    if (value == kFeedSecond && pll.fed_aa) apply_feed(pll, is_pll0);
    pll.fed_aa = value == kFeedFirst;
}

void SystemControl::apply_feed(Pll& pll, bool is_pll0) {
    // Taken from con before it is replaced below, as the new configuration is judged by the state
    // the PLL was in when the feed came.
    const bool was_on = (pll.con & 3) != 0;  // enabled or connected
    const bool new_cfg = pll.cfg_written != pll.cfg;
    if (new_cfg && (was_on || (pll.con_written & 1))) {
        // The manual's set-up rule, which merged steps break.
        const std::string name = is_pll0 ? "PLL0" : "PLL1";
        const std::string rule = name + "CFG takes effect only with a feed of its own while " +
                                 name + " is disabled, and the enable needs a later feed";
        guest_error(was_on ? "feed with a new " + name + "CFG while " + name +
                                 " is enabled or connected, kept pending: " + rule
                           : "one feed applies a new " + name + "CFG and the enable together: " +
                                 rule);
    }
    if (!was_on) pll.cfg = pll.cfg_written;
    // Differs from was_on: a PLL connected but not enabled keeps its old cfg, yet starts a new
    // lock when this feed enables it.
    const bool was_enabled = pll.enabled();
    pll.con = pll.con_written;
    if (!pll.enabled()) {
        pll.lock_at = kNever;
        return;
    }
    // So the later feed that only connects a locked PLL does not cost it its lock.
    if (was_enabled) return;  // still locked as it was
    // Has to follow the copy of cfg, because the check reads the values in effect.
    check_fcco(is_pll0, pll);
    // PLL1 always runs from the main oscillator; PLL0 when CLKSRCSEL says so.
    const bool needs_osc = !is_pll0 || osc_selected();
    const Cycles start = needs_osc ? std::max(clock_.now(), osc_ready_at_) : clock_.now();
    // kNever is passed on unchanged, as it is a marker and not a time to add a delay to.
    pll.lock_at = start == kNever ? kNever : start + cycles_after_us(kPllLockUs);
}

// Fcco for PLL1 is M * 12 MHz * 2 * P. PLL1CFG 0x23 means M 4 and P 2, so 192 MHz, within range.
// PLL0 left at configuration 0 on the IRC gives 8 MHz and warns.
void SystemControl::check_fcco(bool is_pll0, const Pll& pll) {
    std::uint64_t fcco, low, high;
    if (is_pll0) {
        fcco = pll0_fcco_hz();
        low = 275 * kMHz;
        high = 550 * kMHz;
    } else {
        const std::uint64_t m = (pll.cfg & 0x1F) + 1;
        const std::uint64_t p = 1u << ((pll.cfg >> 5) & 3);
        fcco = m * kMainOscHz * 2 * p;
        low = 156 * kMHz;
        high = 320 * kMHz;
    }
    if (fcco < low || fcco > high)
        guest_error(std::string(is_pll0 ? "PLL0" : "PLL1") + " Fcco " +
                    std::to_string(fcco / kMHz) + " MHz is outside " + std::to_string(low / kMHz) +
                    ".." + std::to_string(high / kMHz) + " MHz; modelled as locking anyway");
}

void SystemControl::guest_error(const std::string& what) const {
    diag_.guest_error(name(), what);
}

void SystemControl::unimplemented(const std::string& what) const {
    diag_.unimplemented(name(), what);
}

template <class Self>
auto SystemControl::state(Self& s) {
    // Saving and loading share this one list, so their order cannot drift apart. A new field must
    // be added here or it is lost over a save and load.
    return std::tie(s.flashcfg_, s.pll0_, s.pll1_, s.pcon_, s.pconp_, s.cclkcfg_, s.clksrcsel_, s.scs_, s.osc_ready_at_, s.pclksel_, s.clkoutcfg_, s.memmap_, s.synced_at_, s.rsid_);
}

void SystemControl::save(StateWriter& out) const { out(state(*this)); }
void SystemControl::load(StateReader& in) { in(state(*this)); }

}  // namespace vboard
