// The run (of the one Cpu, described in cpu.h): the engine started until
// something stops it, and the block hook, which moves the clock by the cost
// model, delivers the models' due events, takes the exceptions due and carries
// out a requested reset between blocks; idling (a branch to itself) and sleep
// (WFI, WFE, SLEEPONEXIT); and what the board decodes of each block as the
// engine first runs it.
#include "cpu/cpu.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>
#include <vector>

#include "chip/memory_map.h"
#include "cpu/engine.h"
#include "cpu/thumb_access.h"

namespace vboard {

using namespace cpu_engine;

namespace {

constexpr std::uint16_t kWfi = 0xBF30, kWfe = 0xBF20, kYield = 0xBF10;
constexpr std::uint16_t kWideHint = 0xF3AF;  // then 0x8000 | the hint's number
constexpr unsigned kPrimaskSysm = 16, kControlSysm = 20;  // PRIMASK, BASEPRI(_MAX), FAULTMASK, CONTROL
constexpr std::uint16_t kCps = 0xB660;  // CPSIE/CPSID: bit 4 the choice, bits 1:0 I and F

}  // namespace

Stop Cpu::run(Cycles limit) {
    drop_kept_flash();
    limit_ = limit;
    end_quiet();
    last_poll_pass_ = {};
    stop_.reset();
    if (!watch_pending_) watch_hit_.reset();
    if (fault_) return Stop::Fault;
    if (breakpoint_to_pass_ != (reg(CoreReg::PC) & ~1u)) breakpoint_to_pass_.reset();
    while (!stop_) {
        if (sleep_ != Sleep::Awake) {
            if (const auto why = doze()) {
                stop_ = why;
                break;
            }
        }
        const std::uint32_t pc = reg(CoreReg::PC);
        const uc_err err = uc_emu_start(engine(uc_), pc | 1, kNoStopAddress, 0, 0);
        // The engine's PC after a stop from a hook can be stale (seen after
        // breakpoint stops: the start of an earlier block); the hook knew.
        if (stop_pc_) {
            const std::uint32_t at = *std::exchange(stop_pc_, std::nullopt) | 1;
            uc_reg_write(engine(uc_), UC_ARM_REG_PC, &at);
        }
        if (stop_) break;
        // The instructions of the block that stopped (or faulted) are
        // accounted as if it had run whole: close enough for a fault.
        clock_.advance_by(pending_count_ * kCyclesPerInstruction);
        instructions_ += pending_count_;
        pending_count_ = 0;
        if (!take_refused_access()) {
            const Hint hint = hint_before(reg(CoreReg::PC) & ~1u);
            if (err == UC_ERR_INSN_INVALID && hint == Hint::Wfe) wait_for_event();
            else if (err == UC_ERR_INSN_INVALID && hint == Hint::Yield) continue;
            else if (err != UC_ERR_OK) engine_error(err);
            else if (hint == Hint::Wfi) sleep_ = Sleep::Wfi;
        }
        // A run can go on from one engine start to the next without passing
        // a block hook (an exception whose handler cannot be fetched): the
        // end of the run and a halt request are heard here as well.
        if (!stop_ && it_remaining_ == 0) {
            if (halt_requested_.exchange(false)) stop_ = Stop::Halted;
            else if (clock_.now() >= limit_ || (progress_limit_ && progress() >= *progress_limit_)) stop_ = Stop::Limit;
        }
    }
    return *stop_;
}

Cpu::Hint Cpu::hint_before(std::uint32_t pc) const {
    // The engine ends a block with each of these hints; a fault elsewhere in
    // the block leaves the PC before the block's end.
    const BlockInfo& b = blocks_[(block_pc_ >> 1) % blocks_.size()];
    if (b.address != block_pc_ || pc != block_pc_ + b.size) return Hint::None;
    return b.hint;
}

void Cpu::wait_for_event() {
    if (event_register_ || exceptions_.take_pend_event()) event_register_ = false;
    else sleep_ = Sleep::Wfe;
}

std::optional<Stop> Cpu::doze() {
    for (;;) {
        const Masks m = masks();
        // An exception that would be taken wakes the core (the block hook
        // takes it); under PRIMASK, WFI wakes without taking it.
        const bool wake = exceptions_.any_pending() &&
                          (sleep_ == Sleep::Wfi ? exceptions_.would_wake(m) : exceptions_.next_to_take(m));
        if (wake || (sleep_ == Sleep::Wfe && (event_register_ || exceptions_.take_pend_event()))) {
            if (sleep_ == Sleep::Wfe) event_register_ = false;
            sleep_ = Sleep::Awake;
            return std::nullopt;
        }
        if (halt_requested_.exchange(false)) return Stop::Halted;
        if (clock_.now() >= limit_) return Stop::Limit;
        const Cycles until = std::min(chip_.next_event(), limit_);
        if (until == kNever) {
            // Nothing will ever wake it, and the run has no end: the core
            // wakes, as it may for no reason the architecture names.
            sleep_ = Sleep::Awake;
            return std::nullopt;
        }
        if (until > clock_.now()) clock_.advance_to(until);
        if (clock_.now() >= chip_.next_event()) chip_.deliver_due();
    }
}

void Cpu::stop(Stop why) {
    stop_ = why;
    pending_count_ = 0;
    uc_emu_stop(engine(uc_));
}

void Cpu::stop_before(Stop why, std::uint32_t address) {
    stop_pc_ = address;
    stop(why);
}

inline bool Cpu::attention() const {
    return block_observer_ || stepping_ || special_written_ || sleep_ != Sleep::Awake || reset_requested_ ||
           watch_pending_ || exceptions_.any_pending() || progress_limit_;
}

inline void Cpu::begin_block(const BlockInfo& b) {
    it_at_block_start_ = it_remaining_;
    it_remaining_ = it_remaining_ >= b.count ? it_remaining_ - b.count : b.it_tail;
    pending_count_ = b.count;
    special_written_ = b.writes_special;
    if (b.writes_special) end_quiet();
}

inline const Cpu::BlockInfo& Cpu::decode(std::uint32_t address, std::uint32_t size) {
    BlockInfo& b = blocks_[(address >> 1) % blocks_.size()];
    if (b.address == address && b.size == size) return b;
    return decode_into(b, address, size);
}

void Cpu::on_block(void*, std::uint64_t address, std::uint32_t size, void* self) {
    Cpu& cpu = **static_cast<Cpu**>(self);
    if (!cpu.profile_.on()) return cpu.block(static_cast<std::uint32_t>(address), size);
    const std::uint64_t t0 = HostProfile::ticks();
    cpu.block(static_cast<std::uint32_t>(address), size);
    cpu.profile_.add_block(t0);
}

void Cpu::block(std::uint32_t address, std::uint32_t size) {
    // Account for the block that just finished.
    clock_.advance_by(pending_count_ * kCyclesPerInstruction);
    instructions_ += pending_count_;
    pending_count_ = 0;
    block_pc_ = address;
    // The common case, kept short: within the quiet window nothing is due,
    // and the block is counted and runs.
    if (clock_.now() < quiet_until_ && address != map::kReturnTrap &&
        !halt_requested_.load(std::memory_order_relaxed)) {
        const BlockInfo& b = decode(address, size);
        if (!checks_added_ && !b.self_loop && !(b.poll && poll_repeats(b))) {
            if (b.poll) last_poll_pass_ = {address, clock_.now(), progress(), 0};
            return begin_block(b);
        }
    }
    if (block_observer_) block_observer_->block_begins(address, size, clock_.now());
    if (stepping_) {
        // Past the step's first block, and not inside the IT block it steps,
        // the step's instruction has run.
        const bool within = address > step_extent_.first && address < step_extent_.second;
        if (step_began_ && !within) return stop_before(Stop::Stepped, address);
        step_began_ = true;
        return;  // step() does the rest itself
    }

    if (address == map::kReturnTrap) return stop_before(Stop::Returned, address);
    if (special_written_) {
        special_written_ = false;
        after_special_write();
    }
    if (sleep_ != Sleep::Awake) {
        // Asleep on an exception return (SLEEPONEXIT), before the thread's
        // next instruction.
        if (const auto why = doze()) return stop_before(*why, address);
    }
    const bool in_it = it_remaining_ > 0;
    if (halt_requested_.load(std::memory_order_relaxed) && !in_it) {
        halt_requested_ = false;
        return stop_before(Stop::Halted, address);
    }
    if (progress_limit_ && !in_it && progress() >= *progress_limit_) return stop_before(Stop::Limit, address);
    // Before a wait for the next event: the reset comes a few cycles after
    // the request, not when something else happens.
    if (reset_requested_ && !in_it) return chip_.system_reset();
    if (watch_pending_ && !in_it) {
        watch_pending_ = false;
        if (!hit_log_) return stop_before(Stop::Watchpoint, address);
        hit_log_->push_back({progress(), watch_hit_});
    }

    const BlockInfo& b = decode(address, size);
    if (checks_added_) {
        // Translated before its checks existed: translated again, the block
        // calls them. Inside an IT block the engine would ignore the PC
        // write; the next pass is checked.
        checks_added_ = false;
        drop_translations(uc_, address, size);
        if (!in_it) {
            const std::uint32_t pc = address | 1;
            uc_reg_write(engine(uc_), UC_ARM_REG_PC, &pc);
            return;
        }
    }
    it_at_block_start_ = it_remaining_;
    it_remaining_ = it_remaining_ >= b.count ? it_remaining_ - b.count : b.it_tail;

    if (b.self_loop) {
        // Before the wait, which moves the clock on; and before a handler's
        // loop ends the run as a fault.
        if (breakpoint_to_pass_ != address && has_breakpoint(address)) {
            stop_at_breakpoint(address);
            if (stop_) return;
        }
        if (ipsr() != 0) return end_in_handler(address);
        const Cycles until = std::min(chip_.next_event(), limit_);
        if (clock_.skip_enabled() && until != kNever) clock_.advance_to(until);
    }
    if (clock_.now() >= chip_.next_event()) chip_.deliver_due();

    // The end of the run comes first: an exception due then is taken by
    // the next run, not half-entered by this one.
    if (clock_.now() >= limit_ && !in_it) {
        it_remaining_ = it_at_block_start_;  // the block has not run
        return stop_before(Stop::Limit, address);
    }
    if (!in_it && exceptions_.any_pending() && take_exception(address)) return;
    if (b.poll && !in_it) fast_forward(b);
    // The progress to stop at falls within this block: translated again, it
    // stops there.
    if (progress_limit_ && !in_it && progress() + b.count > *progress_limit_ &&
        arm_progress_stop(address, static_cast<std::uint32_t>(*progress_limit_ - progress()))) {
        it_remaining_ = it_at_block_start_;
        drop_translations(uc_, address, size);
        const std::uint32_t pc = address | 1;
        uc_reg_write(engine(uc_), UC_ARM_REG_PC, &pc);
        return;
    }
    pending_count_ = b.count;
    special_written_ = b.writes_special;
    // Until the next event or the run's end nothing is due, unless a
    // callback other than this hook (a peripheral access, an interrupt, a
    // fault, a debug hook) ends the window first.
    quiet_until_ = attention() ? 0 : std::min(chip_.next_event(), limit_);
}

void Cpu::fast_forward(const BlockInfo& b) {
    const Cycles now = clock_.now();
    const Cycles pass = b.count * kCyclesPerInstruction;
    PollPass& last = last_poll_pass_;
    // Most polls end with their first pass (the status skip), which runs
    // unasked.
    if (!poll_repeats(b)) {
        last = {b.address, now, progress(), 0};
        return;
    }
    if (now < last.steady_until) {
        // What the last pass loaded, the passes to come load until
        // `steady_until`, and loop back as it did. Every access of a pass
        // sees the clock at the pass's start (it moves a block at a time):
        // the pass k of those to come loads at now + k x `pass`. All but the
        // last before `steady_until` are counted; the engine runs that one.
        std::uint64_t passes = (last.steady_until - 1 - now) / pass;
        if (progress_limit_) passes = std::min<std::uint64_t>(passes, (*progress_limit_ - progress() - 1) / b.count);
        clock_.advance_by(passes * pass);
        instructions_ += passes * b.count;
        passes_fast_forwarded_ += passes;
        last.start = clock_.now();
        last.progress = progress();
        return;
    }
    // This pass runs; until when do its loads load what they load now?
    last.start = now;
    last.progress = progress();
    last.steady_until = passes_unobserved(b) ? loads_steady_until(b) : 0;
}

Cycles Cpu::loads_steady_until(const BlockInfo& b) const {
    const PollLoop& loop = poll_loops_.at(b.address);
    std::array<std::uint32_t, 15> r{};
    for (std::uint16_t regs = loop.address_registers; regs; regs &= regs - 1) {
        const int n = std::countr_zero(regs);
        uc_reg_read(engine(uc_), kEngineRegs[n], &r[static_cast<unsigned>(n)]);
    }
    // Nothing is due before the next event, and the run ends at its limit.
    Cycles until = std::min(chip_.next_event(), limit_);
    for (const PollLoad& l : loop.loads) {
        if (until <= clock_.now()) break;
        until = std::min(until, load_steady_until(access_address(l.access, r, l.pc), l.access.size));
    }
    // With nothing to end the wait, the engine spins, as the core would.
    return until == kNever ? 0 : until;
}

bool Cpu::passes_unobserved(const BlockInfo& b) const {
    // Each of these would see every pass: a profile, coverage, an access
    // observer, a watchpoint, a breakpoint or an instruction check there.
    if (!fast_forward_ || block_observer_ || bus_.observed() || !watch_hooks_.empty()) return false;
    const auto within = [&b](const auto& by_address) {
        const auto it = by_address.lower_bound(b.address);
        return it != by_address.end() && it->first < b.address + b.size;
    };
    return !within(breakpoints_) && !within(checks_);
}

Cycles Cpu::load_steady_until(std::uint32_t address, unsigned size) const {
    // Memory changes only by a store, and none runs before the next event
    // (an interrupt's handler; there is no DMA).
    if (memory_->span(address, size) || memory_->rom_span(address, size)) return kNever;
    const Bus::Route* route = bus_.route_at(address);
    if (!route || size > route->base + route->size - address) return 0;
    return route->model->read_steady_until(address - route->base, size);
}

const Cpu::BlockInfo& Cpu::decode_into(BlockInfo& b, std::uint32_t address, std::uint32_t size) {
    std::vector<std::uint16_t> code((size + 1) / 2);
    read_memory(address, code.data(), code.size() * 2);
    const ThumbWalk w = walk_thumb(code, 0);
    b = BlockInfo{address, size, w.count, static_cast<std::uint8_t>(w.it_left), false};
    memory_->mark_code(address, size);
    b.self_loop = (size == 2 && code[0] == kBranchToSelf) ||
                  (size == 4 && code[0] == 0xF7FF && code[1] == 0xBFFE);
    // The MSRs to the masks and CONTROL, and the CPSs, it holds; the hint it
    // ends in.
    std::uint16_t last = 0, last_wide = 0;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const bool wide = is_wide_thumb(code[i]) && i + 1 < code.size();
        const std::uint16_t hw2 = wide ? code[i + 1] : 0;
        const unsigned sysm = hw2 & 0xFF;
        if (((code[i] & 0xFFF0) == 0xF380 && (hw2 & 0xFF00) == 0x8800 && sysm >= kPrimaskSysm &&
             sysm <= kControlSysm) ||
            (!wide && (code[i] & 0xFFEC) == kCps))
            b.writes_special = true;
        last = wide ? 0 : code[i];
        last_wide = wide && code[i] == kWideHint ? hw2 : 0;
        if (wide) ++i;
    }
    if (last == kWfi || last_wide == 0x8003) b.hint = Hint::Wfi;
    else if (last == kWfe || last_wide == 0x8002) b.hint = Hint::Wfe;
    else if (last == kYield || last_wide == 0x8001) b.hint = Hint::Yield;
    if (auto loop = decode_poll_loop(code, address)) {
        b.poll = true;
        poll_loops_.insert_or_assign(address, std::move(*loop));
    } else {
        poll_loops_.erase(address);
    }
    code.push_back(0);  // the second halfword of a wide last instruction read beyond
    checks_added_ = add_checks(address, code);
    return b;
}

}  // namespace vboard
