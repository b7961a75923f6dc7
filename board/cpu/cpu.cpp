#include "cpu/cpu.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <span>
#include <stdexcept>
#include <utility>

#include "hex.h"
#include "chip/memory_map.h"
#include "cpu/thumb_access.h"

namespace vboard {

namespace {

constexpr Cycles kCyclesPerInstruction = 1;
constexpr Cycles kExceptionEntryCycles = 12;
constexpr Cycles kExceptionReturnCycles = 12;

constexpr std::uint32_t kThumbBit = 1u << 24;
constexpr std::uint32_t kStackAlignBit = 1u << 9;
constexpr std::uint32_t kFlagBits = 0xF800'0000;  // N Z C V Q
constexpr std::uint32_t kExcReturnThread = 0xFFFF'FFF9;
constexpr std::uint32_t kExcReturnHandler = 0xFFFF'FFF1;
constexpr std::uint32_t kExcReturnThreadProcess = 0xFFFF'FFFD;
constexpr std::uint32_t kExcReturnFirst = 0xFFFF'FFF0;  // loaded in handler mode: a return
constexpr std::uint32_t kCcrAddress = map::kScb + 0x14;
constexpr std::uint32_t kCcrNonBaseThreadEnable = 1u << 0;
constexpr std::uint32_t kCcrUnalignTrap = 1u << 3;
constexpr std::uint32_t kCcrDiv0Trap = 1u << 4;
constexpr std::uint32_t kNoStopAddress = 0xFFFF'FFFE;  // no Thumb code lives there

// Exception numbers the engine reports through its interrupt hook.
constexpr std::uint32_t kIntSvc = 2;
constexpr std::uint32_t kIntPrefetchAbort = 3;  // a fetch from a peripheral window or 0xFxxxxxxx
constexpr std::uint32_t kIntBreakpoint = 7;
constexpr std::uint32_t kIntNoCoprocessor = 17;
constexpr std::uint32_t kIntInvalidState = 18;

constexpr std::uint16_t kBranchToSelf = 0xE7FE;
constexpr std::uint16_t kWfi = 0xBF30;

uc_engine* engine(void* uc) { return static_cast<uc_engine*>(uc); }

bool is_wide(std::uint16_t first_halfword) { return (first_halfword >> 11) >= 0x1D; }

// How many instructions an IT instruction covers; 0 for any other.
unsigned it_covers(std::uint16_t halfword) {
    if ((halfword & 0xFF00) != 0xBF00 || (halfword & 0xF) == 0) return 0;
    return 4 - std::countr_zero(static_cast<unsigned>(halfword & 0xF));
}

struct Walk {
    std::uint32_t count = 0;  // instructions
    unsigned it_left = 0;     // IT-covered instructions still to come after them
};

// Walks Thumb code that starts with `it_left` IT-covered instructions to come.
Walk walk(std::span<const std::uint16_t> code, unsigned it_left) {
    Walk w{0, it_left};
    for (std::size_t i = 0; i < code.size(); ++i) {
        const std::uint16_t hw = code[i];
        if (is_wide(hw)) ++i;
        ++w.count;
        w.it_left = w.it_left > 0 ? w.it_left - 1 : it_covers(hw);
    }
    return w;
}

// A debugger must not read registers through the engine: the read would
// have the side effects of the firmware's.
bool reaches_peripherals(std::uint32_t address, std::size_t size) {
    const std::uint64_t end = std::uint64_t{address} + size;
    const bool gpio = address < map::kGpioWindow + map::kGpioWindowSize && end > map::kGpioWindow;
    return gpio || end > map::kApb0Window;
}

// The engine's number of each of the table's registers, in its order.
constexpr int kEngineRegs[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,
                               UC_ARM_REG_R4,  UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,
                               UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                               UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR,  UC_ARM_REG_PC,
                               UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK};
static_assert(std::size(kEngineRegs) == kCoreRegisters.size());

constexpr int unicorn_reg(CoreReg r) { return kEngineRegs[index_of(r)]; }

const char* exception_name(unsigned e) {
    switch (e) {
        case kNmi: return "nmi";
        case kHardFault: return "hardfault";
        case kMemManage: return "memmanage";
        case kBusFault: return "busfault";
        case kUsageFault: return "usagefault";
        case kSvCall: return "svcall";
        case kDebugMonitor: return "debugmon";
        case kPendSv: return "pendsv";
        case kSysTick: return "systick";
        default: return e >= kFirstInterrupt ? "interrupt" : "reserved-exception";
    }
}

// The registers an exception frame holds, in frame order, then SP and xPSR.
int kFrameRegs[] = {unicorn_reg(CoreReg::R0),  unicorn_reg(CoreReg::R1), unicorn_reg(CoreReg::R2),
                    unicorn_reg(CoreReg::R3),  unicorn_reg(CoreReg::R12), unicorn_reg(CoreReg::LR),
                    unicorn_reg(CoreReg::SP),  unicorn_reg(CoreReg::XPSR)};

void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string("cpu engine: ") + what + ": " + uc_strerror(err));
}

// What was translated from [address, address + size) is dropped. The end is
// 64-bit: a range at the top of the address space must not wrap round to 0.
// The engine reads both ends as 64-bit variadic arguments: they must be passed
// as such, or their upper halves are whatever the registers held.
void drop_translations(void* uc, std::uint64_t address, std::uint64_t size) {
    check(uc_ctl_remove_cache(engine(uc), address, address + size), "drop translation");
}

}  // namespace

std::string engine_version() {
    unsigned major = 0, minor = 0;
    const unsigned packed = uc_version(&major, &minor);
    return "Unicorn " + std::to_string(major) + "." + std::to_string(minor) + "." +
           std::to_string((packed >> 8) & 0xFF);
}

// One region of peripheral space the engine calls back for: a model's
// window (its pages), or space between windows (no route).
struct Cpu::Window {
    Cpu* cpu;
    std::uint32_t base;
    const Bus::Route* route;
};

Cpu::Cpu(Clock& clock, Bus& bus, ExceptionController& exceptions, FaultModel& faults,
         Scheduler& scheduler)
    : clock_(clock), bus_(bus), exceptions_(exceptions), faults_(faults), scheduler_(scheduler) {
    uc_engine* uc = nullptr;
    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc), "open");
    uc_ = uc;
    // Must come first: after any mapping the model can no longer be chosen.
    check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M3), "select Cortex-M3");

    check(uc_mem_map(uc, map::kFlashBase, map::kFlashSize, UC_PROT_READ | UC_PROT_EXEC), "map flash");
    check(uc_mem_map(uc, map::kRamBase, map::kRamSize, UC_PROT_ALL), "map RAM");
    check(uc_mem_map(uc, map::kAhbRamBase, map::kAhbRamSize, UC_PROT_ALL), "map AHB RAM");
    check(uc_mem_map(uc, map::kBootRomBase, map::kBootRomSize, UC_PROT_READ | UC_PROT_EXEC),
          "map boot ROM");
    const std::uint16_t trap = kBranchToSelf;
    check(uc_mem_write(uc, map::kReturnTrap, &trap, sizeof trap), "write return trap");

    map_peripherals();

    uc_hook hook;
    check(uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Cpu::on_block), this, 1, 0),
          "block hook");
    check(uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&Cpu::on_interrupt), this, 1,
                      0),
          "interrupt hook");
    check(uc_hook_add(uc, &hook, UC_HOOK_MEM_INVALID,
                      reinterpret_cast<void*>(&Cpu::on_invalid_memory), this, 1, 0),
          "memory hook");
}

Cpu::~Cpu() { uc_close(engine(uc_)); }

void Cpu::map_peripherals() {
    // Each model's window gets regions of its own, page by page, so that an
    // access arrives with its model; the space around them is mapped too,
    // for the bus to report.
    constexpr std::uint32_t kPage = 0x400;
    const std::pair<std::uint32_t, std::uint32_t> windows[] = {
        {map::kGpioWindow, map::kGpioWindowSize}, {map::kApb0Window, map::kApb0WindowSize},
        {map::kApb1Window, map::kApb1WindowSize}, {map::kAhbWindow, map::kAhbWindowSize},
        {map::kPpbWindow, map::kPpbWindowSize}};
    auto map_region = [this](std::uint32_t base, std::uint32_t size, const Bus::Route* route) {
        windows_.push_back(std::make_unique<Window>(Window{this, base, route}));
        check(uc_mmio_map(engine(uc_), base, size,
                          reinterpret_cast<uc_cb_mmio_read_t>(&Cpu::on_mmio_read), windows_.back().get(),
                          reinterpret_cast<uc_cb_mmio_write_t>(&Cpu::on_mmio_write),
                          windows_.back().get()),
              "map peripherals");
    };
    for (auto [base, size] : windows) {
        std::vector<const Bus::Route*> inside;
        for (const Bus::Route& r : bus_.routes())
            if (r.base - base < size) inside.push_back(&r);
        std::sort(inside.begin(), inside.end(),
                  [](const Bus::Route* a, const Bus::Route* b) { return a->base < b->base; });
        std::uint32_t at = base;
        for (const Bus::Route* r : inside) {
            const std::uint32_t first = r->base & ~(kPage - 1);
            const std::uint32_t end = (r->base + r->size + kPage - 1) & ~(kPage - 1);
            if (first < at) throw std::logic_error("cpu: two register windows share a page");
            if (first > at) map_region(at, first - at, nullptr);
            map_region(first, end - first, r);
            at = end;
        }
        if (at - base < size) map_region(at, base + size - at, nullptr);
    }
}

void Cpu::load(const Image& image) {
    for (const Segment& s : image.segments())
        check(uc_mem_write(engine(uc_), s.address, s.bytes.data(), s.bytes.size()), "load segment");
    blocks_.fill(BlockInfo{});
    remove_checks(0, std::uint64_t{1} << 32);
}

void Cpu::reset() {
    for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) {
        const std::uint32_t zero = 0;
        uc_reg_write(engine(uc_), r, &zero);
    }
    set_reg(CoreReg::XPSR, kThumbBit);
    set_reg(CoreReg::PRIMASK, 0);
    const std::uint32_t control = 0;  // privileged, main stack
    uc_reg_write(engine(uc_), UC_ARM_REG_CONTROL, &control);
    set_reg(CoreReg::LR, 0xFFFF'FFFF);
    std::uint32_t words[2] = {};
    read_memory(map::kFlashBase, words, sizeof words);
    set_reg(CoreReg::SP, words[0] & ~3u);
    // Bit 0 of the vector is the Thumb state: clear, the first instruction
    // faults (INVSTATE).
    uc_reg_write(engine(uc_), UC_ARM_REG_PC, &words[1]);
    written_pc_ = words[1] & ~1u;
    exceptions_.reset();
    handling_.fill(std::nullopt);
    raised_.reset();
    access_fault_.reset();
    fault_.reset();
    stop_.reset();
    breakpoint_to_pass_.reset();
    reset_requested_ = false;
    watch_pending_ = false;
    watch_hit_.reset();
    it_remaining_ = 0;
    it_at_block_start_ = 0;
    pending_count_ = 0;
    update_traps();
}

std::uint32_t Cpu::reg(CoreReg r) const {
    std::uint32_t v = 0;
    uc_reg_read(engine(uc_), unicorn_reg(r), &v);
    return v;
}

void Cpu::set_reg(CoreReg r, std::uint32_t value) {
    // The engine takes bit 0 of a PC write as the instruction set; an M-profile
    // core has only Thumb, so the T bit of xPSR stays set too.
    if (r == CoreReg::PC) value |= 1;
    if (r == CoreReg::XPSR) value |= kThumbBit;
    uc_reg_write(engine(uc_), unicorn_reg(r), &value);
}

bool Cpu::read_memory(std::uint32_t address, void* out, std::size_t size) const {
    if (reaches_peripherals(address, size)) return false;
    return uc_mem_read(engine(uc_), address, out, size) == UC_ERR_OK;
}

bool Cpu::write_memory(std::uint32_t address, const void* data, std::size_t size) {
    if (reaches_peripherals(address, size)) return false;
    return uc_mem_write(engine(uc_), address, data, size) == UC_ERR_OK;
}

bool Cpu::patch_memory(std::uint32_t address, const void* data, std::size_t size) {
    if (!write_memory(address, data, size)) return false;
    drop_translations(uc_, address, size);
    blocks_.fill(BlockInfo{});
    remove_checks(address & ~1u, std::uint64_t{address} + size);
    return true;
}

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
    if (cpu.watch_pending_) return;  // the first match is the one reported
    const auto hit = cpu.watchpoints_.match(static_cast<std::uint32_t>(address), static_cast<unsigned>(size),
                                            type == UC_MEM_WRITE);
    if (!hit) return;
    cpu.watch_hit_ = hit;
    cpu.watch_pending_ = true;
}

void Cpu::raise_bus_fault(std::uint32_t address, std::string detail) {
    raised_ = Cause{Fault::bus(cfsr::kPreciseErr, address), block_pc_, std::move(detail)};
}

Stop Cpu::run(Cycles limit) {
    limit_ = limit;
    stop_.reset();
    if (!watch_pending_) watch_hit_.reset();
    if (fault_) return Stop::Fault;
    if (breakpoint_to_pass_ != (reg(CoreReg::PC) & ~1u)) breakpoint_to_pass_.reset();
    while (!stop_) {
        const std::uint32_t pc = reg(CoreReg::PC);
        const uc_err err = uc_emu_start(engine(uc_), pc | 1, kNoStopAddress, 0, 0);
        // The engine's PC after a stop from a hook can be stale (seen after
        // breakpoint stops: the start of an earlier block); the hook knew.
        if (stop_pc_) set_reg(CoreReg::PC, *std::exchange(stop_pc_, std::nullopt));
        if (stop_) break;
        // The instructions of the block that stopped (or faulted) are
        // accounted as if it had run whole: close enough for a fault.
        clock_.advance_by(pending_count_ * kCyclesPerInstruction);
        instructions_ += pending_count_;
        pending_count_ = 0;
        if (err != UC_ERR_OK) engine_error(err);
        else if (after_wfi()) sleep();
        // A run can go on from one engine start to the next without passing
        // a block hook (an exception whose handler cannot be fetched): the
        // end of the run and a halt request are heard here as well.
        if (!stop_ && it_remaining_ == 0) {
            if (halt_requested_.exchange(false)) stop_ = Stop::Halted;
            else if (clock_.now() >= limit_) stop_ = Stop::Limit;
        }
    }
    return *stop_;
}

bool Cpu::after_wfi() const {
    std::uint16_t previous = 0;
    return read_memory((reg(CoreReg::PC) & ~1u) - 2, &previous, sizeof previous) && previous == kWfi;
}

void Cpu::sleep() {
    // Asleep, the core waits for the next event, or for the run's end.
    const Cycles until = std::min(scheduler_.next_event(), limit_);
    if (until != kNever && until > clock_.now()) clock_.advance_to(until);
}

Stop Cpu::step() {
    stop_.reset();
    breakpoint_to_pass_.reset();
    if (fault_) return Stop::Fault;
    // Between two instructions, what the block hook does between blocks.
    if (clock_.now() >= scheduler_.next_event()) scheduler_.deliver_due();
    if (reset_requested_) {
        scheduler_.system_reset();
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
        next += is_wide(hw) ? 4 : 2;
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
    uc_hook_del(engine(uc_), hook);
    drop_translations(uc_, next, 2);
    if (stop_pc_) set_reg(CoreReg::PC, *std::exchange(stop_pc_, std::nullopt));
    clock_.advance_by(count * kCyclesPerInstruction);
    instructions_ += count;
    it_remaining_ = 0;
    if (err != UC_ERR_OK && !stop_) engine_error(err);
    if (watch_pending_ && stop_.value_or(Stop::Stepped) == Stop::Stepped) {
        watch_pending_ = false;
        stop_ = Stop::Watchpoint;
    }
    return stop_.value_or(Stop::Stepped);
}

void Cpu::engine_error(int error) {
    const uc_err err = static_cast<uc_err>(error);
    const std::uint32_t at = reg(CoreReg::PC) & ~1u;
    switch (err) {
        case UC_ERR_INSN_INVALID:
            // The engine clears the T bit on a branch to an even address.
            if (!(reg(CoreReg::XPSR) & kThumbBit))
                take_fault({Fault::usage(cfsr::kInvState), at,
                            "execution in ARM state (an even branch target or vector)"},
                           at);
            else
                take_fault({Fault::usage(cfsr::kUndefInstr), at,
                            "undefined instruction"},
                           at);
            break;
        case UC_ERR_READ_UNMAPPED:
        case UC_ERR_WRITE_UNMAPPED:
        case UC_ERR_READ_PROT:
        case UC_ERR_WRITE_PROT:
            if (access_fault_) {
                Cause c = *std::exchange(access_fault_, std::nullopt);
                c.pc = faulting_access(*c.fault.data_address, err == UC_ERR_WRITE_UNMAPPED ||
                                                                  err == UC_ERR_WRITE_PROT);
                take_fault(std::move(c), c.pc);
            } else take_fault({Fault::bus(cfsr::kPreciseErr), at, "bus error"}, at);
            break;
        case UC_ERR_FETCH_UNMAPPED:
        case UC_ERR_FETCH_PROT:
            access_fault_.reset();
            fetch_fault(at);
            break;
        default:
            fault_ = FaultReport{"engine-error", at, uc_strerror(err)};
            stop_ = Stop::Fault;
            break;
    }
}

void Cpu::fetch_fault(std::uint32_t address) {
    // Not a vector or a return address the board set: a branch led there.
    const auto from = address == written_pc_ ? std::nullopt : std::optional(last_instruction());
    if (FaultModel::execute_never(address))
        take_fault({Fault::memmanage(cfsr::kIaccViol), address,
                    "instruction fetch from an execute-never region", from},
                   address);
    else
        take_fault({Fault::bus(cfsr::kIbusErr), address, "instruction fetch where no memory answers", from},
                   address);
}

std::uint32_t Cpu::faulting_access(std::uint32_t address, bool write) const {
    // The engine leaves its PC at the block's start; the registers are those
    // the faulting instruction saw. The first access of the block that
    // reaches `address` with them is taken for it.
    const BlockInfo& b = blocks_[(block_pc_ >> 1) % blocks_.size()];
    const std::uint32_t size = b.address == block_pc_ ? b.size : 64;
    std::vector<std::uint16_t> code(size / 2 + 1);
    if (!read_memory(block_pc_, code.data(), code.size() * 2)) return block_pc_;
    std::array<std::uint32_t, 15> r{};
    int ids[15];
    void* out[15];
    for (int i = 0; i < 15; ++i) {
        ids[i] = i < 13 ? UC_ARM_REG_R0 + i : i == 13 ? UC_ARM_REG_SP : UC_ARM_REG_LR;
        out[i] = &r[static_cast<std::size_t>(i)];
    }
    uc_reg_read_batch(engine(uc_), ids, out, 15);
    for (std::size_t i = 0; 2 * i < size; ++i) {
        const std::uint32_t pc = block_pc_ + 2 * static_cast<std::uint32_t>(i);
        const auto a = decode_access(code[i], code[i + 1]);
        if (is_wide(code[i])) ++i;
        if (!a || a->load == write) continue;
        const std::uint32_t start = access_address(*a, r, pc);
        if (address - start < std::uint32_t{a->size} * a->count) return pc;
    }
    return block_pc_;
}

std::uint32_t Cpu::last_instruction() const {
    const BlockInfo& b = blocks_[(block_pc_ >> 1) % blocks_.size()];
    if (b.address != block_pc_) return block_pc_;
    std::vector<std::uint16_t> code((b.size + 1) / 2);
    read_memory(block_pc_, code.data(), code.size() * 2);
    std::uint32_t last = 0;
    for (std::size_t i = 0; i < code.size(); ++i) {
        last = static_cast<std::uint32_t>(i);
        if (is_wide(code[i])) ++i;
    }
    return block_pc_ + 2 * last;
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

void Cpu::on_block(void*, std::uint64_t address, std::uint32_t size, void* self) {
    Cpu& cpu = *static_cast<Cpu*>(self);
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
    if (block_observer_) block_observer_->block_begins(address, clock_.now());
    if (stepping_) {
        // Past the step's first block, and not inside the IT block it steps,
        // the step's instruction has run.
        const bool within = address > step_extent_.first && address < step_extent_.second;
        if (step_began_ && !within) return stop_before(Stop::Stepped, address);
        step_began_ = true;
        return;  // step() does the rest itself
    }

    if (address == map::kReturnTrap) return stop_before(Stop::Returned, address);
    const bool in_it = it_remaining_ > 0;
    if (halt_requested_.load(std::memory_order_relaxed) && !in_it) {
        halt_requested_ = false;
        return stop_before(Stop::Halted, address);
    }
    // Before a wait for the next event: the reset comes a few cycles after
    // the request, not when something else happens.
    if (reset_requested_ && !in_it) return scheduler_.system_reset();
    if (watch_pending_ && !in_it) {
        watch_pending_ = false;
        return stop_before(Stop::Watchpoint, address);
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
        const Cycles until = std::min(scheduler_.next_event(), limit_);
        if (clock_.skip_enabled() && until != kNever) clock_.advance_to(until);
    }
    if (clock_.now() >= scheduler_.next_event()) scheduler_.deliver_due();

    // The end of the run comes first: an exception due then is taken by
    // the next run, not half-entered by this one.
    if (clock_.now() >= limit_ && !in_it) {
        it_remaining_ = it_at_block_start_;  // the block has not run
        return stop_before(Stop::Limit, address);
    }
    if (!in_it && (raised_ || exceptions_.any_pending()) && take_exception(address)) return;
    pending_count_ = b.count;
}

bool Cpu::take_exception(std::uint32_t return_address) {
    if (raised_) {
        Cause c = *raised_;
        raised_.reset();
        take_fault(std::move(c), return_address);
        return true;
    }
    if (!exceptions_.any_pending()) return false;
    const bool primask = reg(CoreReg::PRIMASK) & 1;
    const unsigned e = exceptions_.next_to_take(primask);
    if (e) enter_exception(e, return_address);
    return e != 0;
}

void Cpu::on_step_end(void*, std::uint64_t address, std::uint32_t, void* self) {
    Cpu& cpu = *static_cast<Cpu*>(self);
    if (cpu.stepping_ && !cpu.stop_) cpu.stop_before(Stop::Stepped, static_cast<std::uint32_t>(address));
}

void Cpu::on_breakpoint(void*, std::uint64_t address, std::uint32_t, void* self) {
    static_cast<Cpu*>(self)->breakpoint_reached(static_cast<std::uint32_t>(address));
}

void Cpu::breakpoint_reached(std::uint32_t address) {
    if (stepping_ || stop_ || address < block_pc_) return;
    if (breakpoint_to_pass_ == address) {
        breakpoint_to_pass_.reset();
        return;
    }
    stop_at_breakpoint(address);
}

void Cpu::stop_at_breakpoint(std::uint32_t address) {
    if (stop_within_block(Stop::Breakpoint, address)) breakpoint_to_pass_ = address;
}

bool Cpu::stop_within_block(Stop why, std::uint32_t address) {
    // The block's instructions before this one have run, the rest not.
    std::vector<std::uint16_t> code((address - block_pc_) / 2);
    read_memory(block_pc_, code.data(), code.size() * 2);
    const Walk done = walk(code, it_at_block_start_);
    if (done.it_left > 0) return false;  // covered by an IT: the engine would not stop
    clock_.advance_by(done.count * kCyclesPerInstruction);
    instructions_ += done.count;
    it_remaining_ = 0;
    stop_before(why, address);
    return true;
}

void Cpu::on_watched_instruction(void*, std::uint64_t address, std::uint32_t, void* self) {
    Cpu& cpu = *static_cast<Cpu*>(self);
    if (!cpu.watch_pending_ || cpu.stepping_ || cpu.stop_ || address < cpu.block_pc_) return;
    if (cpu.stop_within_block(Stop::Watchpoint, static_cast<std::uint32_t>(address))) cpu.watch_pending_ = false;
}

const Cpu::BlockInfo& Cpu::decode(std::uint32_t address, std::uint32_t size) {
    BlockInfo& b = blocks_[(address >> 1) % blocks_.size()];
    if (b.address == address && b.size == size) return b;
    return decode_into(b, address, size);
}

const Cpu::BlockInfo& Cpu::decode_into(BlockInfo& b, std::uint32_t address, std::uint32_t size) {
    std::vector<std::uint16_t> code((size + 1) / 2);
    read_memory(address, code.data(), code.size() * 2);
    const Walk w = walk(code, 0);
    b = BlockInfo{address, size, w.count, static_cast<std::uint8_t>(w.it_left), false};
    b.self_loop = (size == 2 && code[0] == kBranchToSelf) ||
                  (size == 4 && code[0] == 0xF7FF && code[1] == 0xBFFE);
    code.push_back(0);  // the second halfword of a wide last instruction read beyond
    checks_added_ = add_checks(address, code);
    return b;
}

std::uint32_t Cpu::alignment_needed(const ThumbAccess& a) const {
    if (a.always_aligned) return a.size == 1 ? 0 : a.size == 2 ? 1 : 3;
    if (!unaligned_trap_) return 0;
    return a.size == 2 ? 1 : a.size == 4 ? 3 : 0;
}

bool Cpu::add_checks(std::uint32_t address, const std::vector<std::uint16_t>& code) {
    bool added = false;
    unsigned it_left = 0;
    for (std::size_t i = 0; i + 1 < code.size(); ++i) {
        const std::uint32_t pc = address + 2 * static_cast<std::uint32_t>(i);
        const std::uint16_t hw1 = code[i], hw2 = code[i + 1];
        // An instruction an IT block covers is not checked: the engine
        // cannot be diverted to a handler inside an IT block.
        const bool covered = it_left > 0;
        it_left = covered ? it_left - 1 : it_covers(hw1);
        if (is_wide(hw1)) ++i;
        if (covered || checks_.contains(pc)) continue;
        Check c{this, pc};
        if (const auto a = decode_access(hw1, hw2)) {
            c.align_mask = alignment_needed(*a);
            if (c.align_mask == 0) continue;
            // SP is always word aligned; a literal's address is known now.
            if (a->rn == 13 && a->rm < 0 && (a->offset & c.align_mask) == 0) continue;
            if (a->rn == 15 && (access_address(*a, {}, pc) & c.align_mask) == 0) continue;
            c.access = a;
        } else if (const auto rm = decode_divide(hw1, hw2); rm && divide_trap_) {
            c.divisor = *rm;
        } else {
            continue;
        }
        auto& entry = checks_[pc] = std::make_unique<Check>(c);
        uc_hook hook;
        check(uc_hook_add(engine(uc_), &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Cpu::on_check),
                          entry.get(), pc, pc),
              "check hook");
        entry->hook = hook;
        added = true;
    }
    return added;
}

void Cpu::remove_checks(std::uint32_t begin, std::uint64_t end) {
    for (auto it = checks_.lower_bound(begin); it != checks_.end() && it->first < end;) {
        uc_hook_del(engine(uc_), it->second->hook);
        drop_translations(uc_, it->first, 2);
        it = checks_.erase(it);
    }
}

void Cpu::update_traps() {
    const bool unaligned = faults_.ccr() & kCcrUnalignTrap;
    const bool divide = faults_.ccr() & kCcrDiv0Trap;
    if (unaligned == unaligned_trap_ && divide == divide_trap_) return;
    unaligned_trap_ = unaligned;
    divide_trap_ = divide;
    // Every block is decoded, and checked, anew.
    remove_checks(0, std::uint64_t{1} << 32);
    blocks_.fill(BlockInfo{});
    const std::pair<std::uint32_t, std::uint32_t> code_memory[] = {
        {map::kFlashBase, map::kFlashSize}, {map::kRamBase, map::kRamSize},
        {map::kAhbRamBase, map::kAhbRamSize}, {map::kBootRomBase, map::kBootRomSize}};
    for (auto [base, size] : code_memory)
        drop_translations(uc_, base, size);
}

void Cpu::on_check(void*, std::uint64_t, std::uint32_t, void* check) {
    const Check& c = *static_cast<const Check*>(check);
    c.cpu->check_instruction(c);
}

void Cpu::check_instruction(const Check& c) {
    if (stop_ || c.address < block_pc_) return;
    // The block's instructions before this one have run (walked only when
    // needed: this runs before every checked instruction).
    const auto before = [&] {
        std::vector<std::uint16_t> code((c.address - block_pc_) / 2);
        read_memory(block_pc_, code.data(), code.size() * 2);
        return walk(code, it_at_block_start_);
    };
    // Covered by an IT block the block began inside? (From a block's start
    // the scan left covered instructions unchecked.)
    if (it_at_block_start_ > 0 && before().it_left > 0) return;
    const auto value = [this](unsigned n) {
        std::uint32_t v = 0;
        uc_reg_read(engine(uc_), n < 13 ? UC_ARM_REG_R0 + static_cast<int>(n) : n == 13 ? UC_ARM_REG_SP : UC_ARM_REG_LR, &v);
        return v;
    };
    Cause cause;
    if (c.access) {
        const ThumbAccess& a = *c.access;
        std::array<std::uint32_t, 15> r{};
        if (a.rn < 15) r[a.rn] = value(a.rn);
        if (a.rm >= 0) r[static_cast<unsigned>(a.rm)] = value(static_cast<unsigned>(a.rm));
        const std::uint32_t at = access_address(a, r, c.address);
        if ((at & c.align_mask) == 0) return;
        cause = {Fault::usage(cfsr::kUnaligned), c.address,
                 std::string(a.load ? "load" : "store") + " of " + std::to_string(a.size * a.count) +
                     " bytes at " + hex(at) + ", which is not " + std::to_string(c.align_mask + 1) +
                     "-byte aligned" + (a.always_aligned ? "" : " (CCR.UNALIGN_TRP is set)")};
    } else {
        if (value(static_cast<unsigned>(c.divisor)) != 0) return;
        cause = {Fault::usage(cfsr::kDivByZero), c.address, "division by zero (CCR.DIV_0_TRP is set)"};
    }
    const Walk done = before();
    clock_.advance_by(done.count * kCyclesPerInstruction);
    instructions_ += done.count;
    take_fault(std::move(cause), c.address);
}

void Cpu::enter_exception(unsigned exception, std::uint32_t return_address, Entry entry,
                          std::uint32_t exc_return) {
    // r0-r3, r12, lr, then sp and xpsr, read in one go.
    std::uint32_t r[8] = {};
    void* out[8];
    for (int i = 0; i < 8; ++i) out[i] = &r[i];
    uc_reg_read_batch(engine(uc_), kFrameRegs, out, 8);
    const std::uint32_t sp = r[6];
    const std::uint32_t xpsr = r[7];
    const bool from_thread = (xpsr & 0x1FF) == 0;
    std::uint32_t frame = sp;
    if (entry == Entry::Stack) {
        const bool pad = sp & 4;
        frame = (sp - 32) & ~7u;
        const std::uint32_t words[8] = {r[0], r[1], r[2], r[3], r[4], r[5], return_address & ~1u,
                                        (xpsr & ~kStackAlignBit) | (pad ? kStackAlignBit : 0)};
        exc_return = from_thread ? kExcReturnThread : kExcReturnHandler;
        if (!write_memory(frame, words, sizeof words)) {
            // The core goes on with SP moved down and takes the BusFault
            // instead, on the frame it could not write; the exception it was
            // entering stays pending.
            set_reg(CoreReg::SP, frame);
            return take_fault({Fault::bus(cfsr::kStkErr), return_address & ~1u,
                               "exception frame for the " + std::string(exception_name(exception)) +
                                   " handler not written: sp " + hex(sp) + " is outside RAM"},
                              return_address, Entry::NoStack, exc_return);
        }
    }
    const std::uint32_t entry_address = faults_.vector_table() + 4 * exception;
    std::uint32_t handler = 0;
    if (!read_memory(entry_address, &handler, sizeof handler)) {
        set_reg(CoreReg::SP, frame);
        const std::string why = "vector of the " + std::string(exception_name(exception)) +
                                " handler unreadable at " + hex(entry_address);
        if (exception == kHardFault) {
            // Nothing is left to take: the core locks up.
            const FaultOutcome o = faults_.take(Fault::hard(hfsr::kVectTbl), true);
            fault_ = FaultReport{"hardfault", return_address & ~1u, why,
                                 FaultModel::bit_names(o.cfsr, o.hfsr)};
            fault_->lockup = true;
            return stop(Stop::Fault);
        }
        return take_fault({Fault::hard(hfsr::kVectTbl), return_address & ~1u, why},
                          return_address, Entry::NoStack, exc_return);
    }
    // Bit 0 of the vector is the Thumb state: clear, the handler's first
    // instruction faults (INVSTATE).
    int regs[] = {UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_XPSR, UC_ARM_REG_PC};
    std::uint32_t values[] = {frame, exc_return, (xpsr & kFlagBits) | kThumbBit | exception, handler};
    void* const in[] = {&values[0], &values[1], &values[2], &values[3]};
    uc_reg_write_batch(engine(uc_), regs, in, 4);
    written_pc_ = handler & ~1u;
    exceptions_.activate(exception);
    ++exceptions_taken_;
    it_remaining_ = 0;
    pending_count_ = 0;
    clock_.advance_by(kExceptionEntryCycles);
}

void Cpu::return_from_exception(std::uint32_t exc_return) {
    const unsigned returning = ipsr();
    const std::string from = std::string(" from the ") + exception_name(returning) + " handler";
    const std::uint32_t at = last_instruction();
    // An illegal return: the handler is left, and a UsageFault taken on the
    // frame that is still there, with LR holding the value.
    const auto illegal = [&](Cause cause) {
        exceptions_.deactivate();
        handling_[returning].reset();
        take_fault(std::move(cause), at, Entry::NoStack, exc_return);
    };
    const bool to_handler = exc_return == kExcReturnHandler;
    const bool known = to_handler || exc_return == kExcReturnThread || exc_return == kExcReturnThreadProcess;
    const bool nested = exceptions_.depth() > 1;
    const bool thread_allowed = !nested || (faults_.ccr() & kCcrNonBaseThreadEnable);
    if (!known || (to_handler && !nested) || (!to_handler && !thread_allowed))
        return illegal({Fault::usage(cfsr::kInvPc), at,
                        "exception return with EXC_RETURN " + hex(exc_return) + from +
                            (known ? (to_handler ? " to handler mode with nothing to return to"
                                                 : " to thread mode with other exceptions active")
                                   : "")});

    // Only the main stack is modelled: 0xFFFFFFFD unstacks from it as well.
    const std::uint32_t sp = reg(CoreReg::SP);
    std::uint32_t f[8] = {};
    if (!read_memory(sp, f, sizeof f))
        return illegal({Fault::bus(cfsr::kUnstkErr), at,
                        "exception frame" + from + " not readable: sp " + hex(sp) + " is outside RAM"});
    if (((f[7] & 0x1FF) == 0) == to_handler)
        return illegal({Fault::usage(cfsr::kInvPc), at,
                        "exception return" + from + ": the stacked IPSR " +
                            std::to_string(f[7] & 0x1FF) + " does not match EXC_RETURN " + hex(exc_return)});
    // r0-r3, r12 and lr from the frame, then sp and xpsr; the PC last, its
    // bit 0 the stacked Thumb state (clear, the next instruction faults).
    std::uint32_t values[8] = {f[0], f[1], f[2], f[3], f[4], f[5],
                               sp + 32 + ((f[7] & kStackAlignBit) ? 4 : 0), f[7] & ~kStackAlignBit};
    void* const in[] = {&values[0], &values[1], &values[2], &values[3],
                        &values[4], &values[5], &values[6], &values[7]};
    uc_reg_write_batch(engine(uc_), kFrameRegs, in, 8);
    const std::uint32_t pc = (f[6] & ~1u) | ((f[7] & kThumbBit) ? 1 : 0);
    uc_reg_write(engine(uc_), UC_ARM_REG_PC, &pc);
    written_pc_ = pc & ~1u;
    exceptions_.deactivate();
    handling_[returning].reset();
    it_remaining_ = 0;
    clock_.advance_by(kExceptionReturnCycles);
}

void Cpu::on_interrupt(void*, std::uint32_t intno, void* self) {
    Cpu& cpu = *static_cast<Cpu*>(self);
    const std::uint32_t pc = cpu.reg(CoreReg::PC) & ~1u;
    switch (intno) {
        case kIntPrefetchAbort:
            // EXC_RETURN is a return only in handler mode, and only when the
            // code loads it (a vector of 0xFFFFFFFF is just an address); the
            // engine has dropped its bit 0, which every valid value has set.
            if (cpu.ipsr() != 0 && pc >= kExcReturnFirst && pc != cpu.written_pc_)
                return cpu.return_from_exception(pc | 1);
            return cpu.fetch_fault(pc);
        case kIntSvc:
            return cpu.take_fault({Fault{kSvCall}, pc - 2, "svc"}, pc);
        case kIntBreakpoint:
            return cpu.take_fault({Fault::hard(hfsr::kDebugEvt), pc,
                                   "bkpt with no debugger attached"},
                                  pc);
        case kIntNoCoprocessor:
            return cpu.take_fault({Fault::usage(cfsr::kNoCp), pc,
                                   "coprocessor instruction (the core has none)"},
                                  pc);
        case kIntInvalidState:
            return cpu.take_fault({Fault::usage(cfsr::kInvState), pc,
                                   "execution in ARM state"},
                                  pc);
        default:
            cpu.fault_ = FaultReport{"engine-error", pc, "core exception " + std::to_string(intno)};
            return cpu.stop(Stop::Fault);
    }
}

bool Cpu::on_invalid_memory(void*, int type, std::uint64_t address, int size, std::int64_t,
                            void* self) {
    Cpu& cpu = *static_cast<Cpu*>(self);
    const bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
    const bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
    if (fetch) return false;  // the engine's error names it
    const auto a = static_cast<std::uint32_t>(address);
    const bool flash = write && a < map::kFlashBase + map::kFlashSize;
    cpu.access_fault_ = Cause{Fault::bus(cfsr::kPreciseErr, a), 0,
                              std::string(write ? "write" : "read") + " of " + std::to_string(size) +
                                  (flash ? " bytes to flash, which is read-only"
                                         : " bytes where no memory answers")};
    return false;
}

std::uint64_t Cpu::on_mmio_read(void*, std::uint64_t offset, unsigned size, void* window) {
    const Window& w = *static_cast<Window*>(window);
    Cpu& cpu = *w.cpu;
    const std::uint64_t t0 = cpu.profile_.on() ? HostProfile::ticks() : 0;
    const std::uint32_t v = cpu.bus_.read(w.route, w.base + static_cast<std::uint32_t>(offset), size);
    if (cpu.scheduler_.unsettled()) cpu.scheduler_.settle();
    if (t0) cpu.profile_.add_access(t0);
    return v;
}

void Cpu::on_mmio_write(void*, std::uint64_t offset, unsigned size, std::uint64_t value,
                        void* window) {
    const Window& w = *static_cast<Window*>(window);
    Cpu& cpu = *w.cpu;
    const std::uint64_t t0 = cpu.profile_.on() ? HostProfile::ticks() : 0;
    cpu.bus_.write(w.route, w.base + static_cast<std::uint32_t>(offset), size,
                   static_cast<std::uint32_t>(value));
    if (w.base + offset == kCcrAddress) cpu.update_traps();
    if (cpu.scheduler_.unsettled()) cpu.scheduler_.settle();
    if (t0) cpu.profile_.add_access(t0);
}

void Cpu::take_fault(Cause cause, std::uint32_t resume, Entry entry, std::uint32_t exc_return) {
    const unsigned active = ipsr();
    const FaultOutcome o = faults_.take(cause.fault, reg(CoreReg::PRIMASK) & 1);
    if (o.exception == kSvCall) return enter_exception(kSvCall, resume, entry, exc_return);
    FaultReport report{cause.fault.exception == kSvCall ? "hardfault" : FaultModel::kind(cause.fault.exception),
                       cause.pc,
                       cause.fault.exception == kSvCall ? "svc at a priority that cannot take SVCall"
                                                        : cause.detail,
                       FaultModel::bit_names(o.cfsr, o.hfsr), cause.fault.data_address};
    report.from = cause.from;
    if (o.lockup) {
        report.lockup = true;
        report.detail += std::string(" inside the ") + exception_name(active) + " handler";
        fault_ = std::move(report);
        return stop(Stop::Fault);
    }
    handling_[o.exception] = std::move(report);
    enter_exception(o.exception, resume, entry, exc_return);
}

void Cpu::end_in_handler(std::uint32_t loop_pc) {
    const unsigned active = ipsr();
    if (active < handling_.size() && handling_[active]) {
        fault_ = handling_[active];
    } else {
        std::uint32_t stacked_pc = 0;
        read_memory(reg(CoreReg::SP) + 24, &stacked_pc, sizeof stacked_pc);
        std::string name = exception_name(active);
        if (active >= kFirstInterrupt) name += " " + std::to_string(active - kFirstInterrupt);
        fault_ = FaultReport{exception_name(active), stacked_pc,
                             "the " + name + " handler waits for ever"};
    }
    fault_->handler_pc = loop_pc;
    stop_before(Stop::Fault, loop_pc);
}

}  // namespace vboard
