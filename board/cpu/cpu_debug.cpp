// The debugger's hooks (of the one Cpu, described in cpu.h): breakpoints,
// watchpoints and the single step, each an engine hook that is there only
// while it is needed, and the stop they make inside a block.
#include "cpu/cpu.h"

#include <utility>
#include <vector>

#include "chip/memory_map.h"
#include "cpu/engine.h"
#include "cpu/thumb_access.h"

namespace vboard {

using namespace cpu_engine;

void Cpu::add_breakpoint(std::uint32_t address) {
    address &= ~1u;
    if (breakpoints_.contains(address)) return;
    uc_hook hook;
    check(uc_hook_add(engine(uc_), &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Cpu::on_breakpoint),
                      this, address, address),
          "breakpoint hook");
    breakpoints_.emplace(address, hook);
    // A translation made before the hook existed would never call it.
    drop_translations(uc_, address, 2);
}

void Cpu::remove_breakpoint(std::uint32_t address) {
    const auto it = breakpoints_.find(address & ~1u);
    if (it == breakpoints_.end()) return;
    uc_hook_del(engine(uc_), it->second);
    breakpoints_.erase(it);
    // Translated again, the code no longer calls out at that address.
    drop_translations(uc_, address & ~1u, 2);
}

void Cpu::on_breakpoint(void*, std::uint64_t address, std::uint32_t, void* self) {
    static_cast<Cpu*>(self)->end_quiet();
    static_cast<Cpu*>(self)->breakpoint_reached(static_cast<std::uint32_t>(address));
}

void Cpu::breakpoint_reached(std::uint32_t address) {
    if (stepping_ || stop_ || address < block_pc_) return;
    if (hit_log_) {
        if (const auto at = progress_at(address)) hit_log_->push_back({*at, std::nullopt});
        return;
    }
    if (breakpoint_to_pass_ == address) {
        breakpoint_to_pass_.reset();
        return;
    }
    stop_at_breakpoint(address);
}

void Cpu::stop_at_breakpoint(std::uint32_t address) {
    if (hit_log_) {
        hit_log_->push_back({progress(), std::nullopt});
        return;
    }
    if (stop_within_block(Stop::Breakpoint, address)) breakpoint_to_pass_ = address;
}

bool Cpu::stop_within_block(Stop why, std::uint32_t address) {
    // The block's instructions before this one have run, the rest not.
    std::vector<std::uint16_t> code((address - block_pc_) / 2);
    read_memory(block_pc_, code.data(), code.size() * 2);
    const ThumbWalk done = walk_thumb(code, it_at_block_start_);
    if (done.it_left > 0) return false;  // covered by an IT: the engine would not stop
    clock_.advance_by(done.count * kCyclesPerInstruction);
    instructions_ += done.count;
    it_remaining_ = 0;
    stop_before(why, address);
    return true;
}

std::optional<std::uint64_t> Cpu::progress_at(std::uint32_t address) const {
    std::vector<std::uint16_t> code((address - block_pc_) / 2);
    read_memory(block_pc_, code.data(), code.size() * 2);
    const ThumbWalk done = walk_thumb(code, it_at_block_start_);
    if (done.it_left > 0) return std::nullopt;
    return progress() + done.count;
}

void Cpu::set_progress_limit(std::optional<std::uint64_t> progress) {
    progress_limit_ = progress;
    if (progress || !progress_hook_) return;
    uc_hook_del(engine(uc_), progress_hook_->second);
    drop_translations(uc_, progress_hook_->first, 2);
    progress_hook_.reset();
}

bool Cpu::arm_progress_stop(std::uint32_t address, std::uint32_t count) {
    std::uint32_t at = address;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint16_t hw = 0;
        read_memory(at, &hw, sizeof hw);
        at += is_wide_thumb(hw) ? 4 : 2;
    }
    if (progress_hook_ && progress_hook_->first == at) return false;
    if (progress_hook_) {
        uc_hook_del(engine(uc_), progress_hook_->second);
        drop_translations(uc_, progress_hook_->first, 2);
    }
    uc_hook hook;
    check(uc_hook_add(engine(uc_), &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Cpu::on_progress_point), this,
                      at, at),
          "progress hook");
    progress_hook_ = {at, hook};
    return true;
}

void Cpu::on_progress_point(void*, std::uint64_t address, std::uint32_t, void* self) {
    Cpu& cpu = *static_cast<Cpu*>(self);
    if (cpu.stepping_ || cpu.stop_ || !cpu.progress_limit_ || address < cpu.block_pc_) return;
    const auto at = cpu.progress_at(static_cast<std::uint32_t>(address));
    if (at && *at >= *cpu.progress_limit_) cpu.stop_within_block(Stop::Limit, static_cast<std::uint32_t>(address));
}

bool Cpu::add_watchpoint(const Watchpoint& w) {
    const auto in = [&w](std::uint32_t base, std::uint32_t size) {
        return w.address >= base && std::uint64_t{w.address} + w.length <= std::uint64_t{base} + size;
    };
    if (!in(map::kRamBase, map::kRamSize) && !in(map::kAhbRamBase, map::kAhbRamSize)) return false;
    if (!watchpoints_.add(w)) return false;
    update_memory_hook();
    return true;
}

void Cpu::remove_watchpoint(const Watchpoint& w) {
    if (watchpoints_.remove(w)) update_memory_hook();
}

void Cpu::update_memory_hook() {
    if (watchpoints_.empty() == watch_hooks_.empty()) return;
    if (!watch_hooks_.empty()) {
        for (const std::size_t hook : watch_hooks_) uc_hook_del(engine(uc_), hook);
        watch_hooks_.clear();
        watch_pending_ = false;
    } else {
        // The access, and the instruction after it, where the core stops.
        uc_hook memory, code;
        check(uc_hook_add(engine(uc_), &memory, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                          reinterpret_cast<void*>(&Cpu::on_memory), this, 1, 0),
              "watchpoint hook");
        check(uc_hook_add(engine(uc_), &code, UC_HOOK_CODE, reinterpret_cast<void*>(&Cpu::on_watched_instruction),
                          this, 1, 0),
              "watchpoint hook");
        watch_hooks_ = {memory, code};
    }
    // Whether the hook exists is compiled into every translated load and store.
    check(uc_ctl_flush_tlb(engine(uc_)), "drop translations");
}

void Cpu::on_memory(void*, int type, std::uint64_t address, int size, std::int64_t, void* self) {
    Cpu& cpu = *static_cast<Cpu*>(self);
    cpu.end_quiet();
    if (cpu.watch_pending_) return;  // the first match is the one reported
    const auto hit = cpu.watchpoints_.match(static_cast<std::uint32_t>(address), static_cast<unsigned>(size),
                                            type == UC_MEM_WRITE);
    if (!hit) return;
    cpu.watch_hit_ = hit;
    cpu.watch_pending_ = true;
}

void Cpu::on_watched_instruction(void*, std::uint64_t address, std::uint32_t, void* self) {
    Cpu& cpu = *static_cast<Cpu*>(self);
    cpu.end_quiet();
    if (!cpu.watch_pending_ || cpu.stepping_ || cpu.stop_ || address < cpu.block_pc_) return;
    if (cpu.hit_log_) {
        if (const auto at = cpu.progress_at(static_cast<std::uint32_t>(address))) {
            cpu.hit_log_->push_back({*at, cpu.watch_hit_});
            cpu.watch_pending_ = false;
        }
        return;
    }
    if (cpu.stop_within_block(Stop::Watchpoint, static_cast<std::uint32_t>(address))) cpu.watch_pending_ = false;
}

Stop Cpu::step() {
    drop_kept_flash();
    stop_.reset();
    last_poll_pass_ = {};
    breakpoint_to_pass_.reset();
    if (fault_) return Stop::Fault;
    sleep_ = Sleep::Awake;  // a halting debugger's step wakes the core
    // Between two instructions, what the block hook does between blocks.
    if (clock_.now() >= chip_.next_event()) chip_.deliver_due();
    if (reset_requested_) {
        chip_.system_reset();
        return Stop::Stepped;
    }
    const std::uint32_t pc = reg(CoreReg::PC) & ~1u;
    if (it_remaining_ == 0 && take_exception(pc)) return stop_.value_or(Stop::Stepped);
    if (!watch_pending_) watch_hit_.reset();

    // The engine does not stop inside an IT block: an IT instruction steps
    // with all it covers.
    std::uint16_t first = 0;
    read_memory(pc, &first, sizeof first);
    const std::uint32_t count = 1 + it_covers(first);
    std::uint32_t next = pc;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint16_t hw = 0;
        read_memory(next, &hw, sizeof hw);
        next += is_wide_thumb(hw) ? 4 : 2;
    }
    std::vector<std::uint16_t> stepped((next - pc) / 2 + 1);
    read_memory(pc, stepped.data(), stepped.size() * 2);
    if (add_checks(pc, stepped)) drop_translations(uc_, pc, next - pc);
    // The step ends where the code goes on straight (a hook there) or at the
    // next block (the block hook: a branch, an exception entry or return).
    // The engine's own instruction count is no use: it counts only in code
    // translated while it counts, and leaving it flushes every translation.
    uc_hook hook;
    check(uc_hook_add(engine(uc_), &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Cpu::on_step_end), this,
                      next, next),
          "step hook");
    drop_translations(uc_, next, 2);
    stepping_ = true;
    step_began_ = false;
    step_extent_ = {pc, next};
    const uc_err err = uc_emu_start(engine(uc_), pc | 1, kNoStopAddress, 0, 0);
    stepping_ = false;
    after_special_write();  // what the step ran is not known: it may have been an MSR
    uc_hook_del(engine(uc_), hook);
    drop_translations(uc_, next, 2);
    if (stop_pc_) {
        const std::uint32_t at = *std::exchange(stop_pc_, std::nullopt) | 1;
        uc_reg_write(engine(uc_), UC_ARM_REG_PC, &at);
    }
    clock_.advance_by(count * kCyclesPerInstruction);
    instructions_ += count;
    it_remaining_ = 0;
    if (!take_refused_access() && err != UC_ERR_OK && !stop_) engine_error(err);
    if (watch_pending_ && stop_.value_or(Stop::Stepped) == Stop::Stepped) {
        watch_pending_ = false;
        if (hit_log_) hit_log_->push_back({progress(), watch_hit_});
        else stop_ = Stop::Watchpoint;
    }
    return stop_.value_or(Stop::Stepped);
}

void Cpu::on_step_end(void*, std::uint64_t address, std::uint32_t, void* self) {
    Cpu& cpu = *static_cast<Cpu*>(self);
    cpu.end_quiet();
    if (cpu.stepping_ && !cpu.stop_) cpu.stop_before(Stop::Stepped, static_cast<std::uint32_t>(address));
}

}  // namespace vboard
