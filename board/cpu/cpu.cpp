// The CPU adapter's set-up (the one Cpu, described in cpu.h): the engine
// opened as a Cortex-M3, flash, the RAMs and the boot ROM mapped, the
// peripheral space mapped in a few regions whose accesses go to the bus with
// their model's route;
// the core's reset, and its registers and memory as the debugger and the test
// port reach them. The run, the exceptions and faults, the instruction checks
// and the debugger's hooks are in cpu_run.cpp, cpu_exceptions.cpp,
// cpu_checks.cpp and cpu_debug.cpp.
#include "cpu/cpu.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "chip/memory_map.h"
#include "cpu/engine.h"

namespace vboard {

using namespace cpu_engine;

namespace {

// A debugger must not read registers through the engine: the read would
// have the side effects of the firmware's.
bool reaches_peripherals(std::uint32_t address, std::size_t size) {
    const std::uint64_t end = std::uint64_t{address} + size;
    const bool gpio = address < map::kGpioWindow + map::kGpioWindowSize && end > map::kGpioWindow;
    return gpio || end > map::kApb0Window;
}

}  // namespace

std::string engine_version() {
    unsigned major = 0, minor = 0;
    const unsigned packed = uc_version(&major, &minor);
    return "Unicorn " + std::to_string(major) + "." + std::to_string(minor) + "." +
           std::to_string((packed >> 8) & 0xFF);
}

namespace {

constexpr std::uint32_t kScsBase = 0xE000'E000, kScsSize = 0x1000;
constexpr std::uint32_t kStir = 0xE000'EF00;
constexpr std::uint32_t kCcrUserSetMPend = 1u << 1;
// Every peripheral of the APB buses has a slot of its own of this size, GPIO
// its window; a window with models has at most kSlots of them.
constexpr std::uint32_t kSlot = 0x4000;
constexpr std::uint32_t kSlots = 32;

}  // namespace

// One region of peripheral space the engine calls back for: a window of the
// map, whose models' routes are found by slot, or the system control space,
// whose routes lie one inside another (SysTick and the SCB inside the
// NVIC's window), smallest first.
struct Cpu::Window {
    Cpu* cpu;
    std::uint32_t base, size;
    std::array<const Bus::Route*, kSlots> slots{};  // by (address - base) / kSlot
    std::vector<const Bus::Route*> shared{};        // smallest first
    bool system = false;                            // in the system control space

    const Bus::Route* route_for(std::uint32_t address) const {
        if (system) [[unlikely]] {
            for (const Bus::Route* r : shared)
                if (address - r->base < r->size) return r;
            return nullptr;
        }
        // A window without models may be larger: its slots are all empty.
        return slots[(address - base) / kSlot % kSlots];
    }
};

// An engine a Cpu of this thread has finished with, memory and peripheral
// windows mapped, its own hooks in place and calling nobody: a board made
// next on the thread takes it, clears its memory and what it translated,
// rather than open one (opening one maps a 1 GiB translation buffer, and the
// engine's memory map is built anew for each region mapped; closing one
// unmaps it all). The own hooks stay because deleting a hook drops every
// translation made while it was there.
struct Cpu::Spare {
    using Extents = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    void* uc = nullptr;
    std::unique_ptr<MemoryBanks> memory;
    std::vector<std::unique_ptr<Window>> windows;
    std::vector<Bus::Route> routes;  // what the windows point at: the routes of the chip before
    std::unique_ptr<Cpu*> hooked;
    std::vector<std::size_t> hooks;
    Extents rom_writes;
    std::shared_ptr<const FlashImage> flash_image;  // what the translations from flash are of

    Spare() = default;
    Spare(Spare&& other) noexcept
        : uc(std::exchange(other.uc, nullptr)),
          memory(std::move(other.memory)),
          windows(std::move(other.windows)),
          routes(std::move(other.routes)),
          hooked(std::move(other.hooked)),
          hooks(std::move(other.hooks)),
          rom_writes(std::move(other.rom_writes)),
          flash_image(std::move(other.flash_image)) {}
    Spare& operator=(Spare&&) = delete;
    ~Spare() {
        if (uc) uc_close(engine(uc));
    }
};

std::vector<Cpu::Spare>& Cpu::spares() {
    thread_local std::vector<Spare> kept;
    return kept;
}

Cpu::Cpu(Clock& clock, Bus& bus, ExceptionController& exceptions, FaultModel& faults,
         InstructionBoundary& chip)
    : clock_(clock), bus_(bus), exceptions_(exceptions), faults_(faults), chip_(chip) {
    if (spares().empty()) open_engine();
    else take_spare();
}

void Cpu::open_engine() {
    memory_ = std::make_unique<MemoryBanks>();
    uc_engine* uc = nullptr;
    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc), "open");
    uc_ = uc;
    hooked_ = std::make_unique<Cpu*>(this);
    // Must come first: after any mapping the model can no longer be chosen.
    check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M3), "select Cortex-M3");

    check(uc_mem_map_ptr(uc, map::kFlashBase, map::kFlashSize, UC_PROT_READ | UC_PROT_EXEC, memory_->flash()),
          "map flash");
    // Read-only to the engine: its stores come to on_invalid_memory, which
    // completes them in the board's buffers (memory_banks.h says why).
    check(uc_mem_map_ptr(uc, map::kRamBase, map::kRamSize, UC_PROT_ALL, memory_->local()), "map RAM");
    check(uc_mem_map_ptr(uc, map::kAhbRamBase, map::kAhbRamSize, UC_PROT_ALL, memory_->ahb()), "map AHB RAM");
    check(uc_mem_protect(uc, map::kRamBase, map::kRamSize, UC_PROT_READ | UC_PROT_EXEC), "protect RAM");
    check(uc_mem_protect(uc, map::kAhbRamBase, map::kAhbRamSize, UC_PROT_READ | UC_PROT_EXEC), "protect AHB RAM");
    check(uc_mem_map_ptr(uc, map::kBootRomBase, map::kBootRomSize, UC_PROT_READ | UC_PROT_EXEC, memory_->boot_rom()),
          "map boot ROM");
    const std::uint16_t trap = kBranchToSelf;
    std::memcpy(memory_->rom_span(map::kReturnTrap, sizeof trap), &trap, sizeof trap);

    for (Window& w : plan_windows()) {
        windows_.push_back(std::make_unique<Window>(std::move(w)));
        check(uc_mmio_map(engine(uc_), windows_.back()->base, windows_.back()->size,
                          reinterpret_cast<uc_cb_mmio_read_t>(&Cpu::on_mmio_read), windows_.back().get(),
                          reinterpret_cast<uc_cb_mmio_write_t>(&Cpu::on_mmio_write), windows_.back().get()),
              "map peripherals");
    }
    uc_hook hook;
    check(uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Cpu::on_block), hooked_.get(), 1, 0),
          "block hook");
    own_hooks_.push_back(hook);
    check(uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&Cpu::on_interrupt), hooked_.get(), 1, 0),
          "interrupt hook");
    own_hooks_.push_back(hook);
    check(uc_hook_add(uc, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&Cpu::on_invalid_memory),
                      hooked_.get(), 1, 0),
          "memory hook");
    own_hooks_.push_back(hook);
}

void Cpu::take_spare() {
    Spare s = std::move(spares().back());
    spares().pop_back();
    // As a fresh engine is: memory all zero but the return trap (what was
    // written to flash and the boot ROM zeroed again), nothing translated;
    // but for flash's translations, held until the load says whether flash
    // is as they were made from.
    std::memset(s.memory->local(), 0, map::kRamSize);
    std::memset(s.memory->ahb(), 0, map::kAhbRamSize);
    for (auto [address, size] : s.rom_writes) std::memset(s.memory->rom_span(address, size), 0, size);
    const std::uint16_t trap = kBranchToSelf;
    std::memcpy(s.memory->rom_span(map::kReturnTrap, sizeof trap), &trap, sizeof trap);
    for (auto [base, size] : {std::pair{map::kRamBase, map::kRamSize}, {map::kAhbRamBase, map::kAhbRamSize},
                              {map::kBootRomBase, map::kBootRomSize}})
        drop_translations(s.uc, base, size);
    if (s.flash_image) kept_flash_ = std::move(s.flash_image);
    else drop_translations(s.uc, map::kFlashBase, map::kFlashSize);
    s.memory->forget_code();
    // The same chip, so the same windows; each now names this core and this
    // chip's routes, at the same places in its table. The engine keeps the
    // windows' addresses.
    const std::vector<Bus::Route>& routes = bus_.routes();
    if (!std::equal(routes.begin(), routes.end(), s.routes.begin(), s.routes.end(),
                    [](const Bus::Route& a, const Bus::Route& b) { return a.base == b.base && a.size == b.size; }))
        throw std::logic_error("cpu engine: a kept engine's windows differ");
    const auto here = [&](const Bus::Route* r) { return r ? &routes[r - s.routes.data()] : nullptr; };
    for (const std::unique_ptr<Window>& w : s.windows) {
        w->cpu = this;
        for (const Bus::Route*& r : w->slots) r = here(r);
        for (const Bus::Route*& r : w->shared) r = here(r);
    }
    uc_ = std::exchange(s.uc, nullptr);
    memory_ = std::move(s.memory);
    windows_ = std::move(s.windows);
    hooked_ = std::move(s.hooked);
    *hooked_ = this;
    own_hooks_ = std::move(s.hooks);
}

Cpu::~Cpu() {
    uc_engine* uc = engine(uc_);
    // One kept a thread; made clean by the Cpu that takes it, so that the
    // last board of a process costs nothing more to end.
    if (!spares().empty()) {
        uc_close(uc);
        return;
    }
    for (const auto& [address, check] : checks_) uc_hook_del(uc, check->hook);
    for (const auto& [address, hook] : breakpoints_) uc_hook_del(uc, hook);
    for (const std::size_t hook : watch_hooks_) uc_hook_del(uc, hook);
    Spare& s = spares().emplace_back();
    s.routes = bus_.routes();
    const auto kept = [&](const Bus::Route* r) { return r ? &s.routes[r - bus_.routes().data()] : nullptr; };
    for (const std::unique_ptr<Window>& w : windows_) {
        w->cpu = nullptr;
        for (const Bus::Route*& r : w->slots) r = kept(r);
        for (const Bus::Route*& r : w->shared) r = kept(r);
    }
    *hooked_ = nullptr;
    s.uc = std::exchange(uc_, nullptr);
    s.memory = std::move(memory_);
    s.windows = std::move(windows_);
    s.hooked = std::move(hooked_);
    s.hooks = std::move(own_hooks_);
    s.rom_writes = std::move(rom_writes_);
    s.flash_image = std::move(flash_image_ ? flash_image_ : kept_flash_);
}

std::vector<Cpu::Window> Cpu::plan_windows() const {
    // One engine region for each window of the map, the system control space
    // one of its own (for its privilege), and the space around it two more:
    // the engine searches its regions, by halves, on every access that leaves
    // its TLB's fast path (each peripheral access, each store to RAM), and
    // each region more costs every search. The bus tells a model's registers
    // from the space around them.
    const std::pair<std::uint32_t, std::uint32_t> windows[] = {
        {map::kGpioWindow, map::kGpioWindowSize},
        {map::kApb0Window, map::kApb0WindowSize},
        {map::kApb1Window, map::kApb1WindowSize},
        {map::kAhbWindow, map::kAhbWindowSize},
        {map::kPpbWindow, kScsBase - map::kPpbWindow},
        {kScsBase, kScsSize},
        {kScsBase + kScsSize, map::kPpbWindow + map::kPpbWindowSize - (kScsBase + kScsSize)}};
    std::vector<Window> plan;
    for (auto [base, size] : windows) {
        Window w{const_cast<Cpu*>(this), base, size};
        w.system = base == kScsBase;
        for (const Bus::Route& r : bus_.routes()) {
            if (r.base < base || r.base - base >= size) continue;
            if (w.system) {
                w.shared.push_back(&r);
                continue;
            }
            const std::uint32_t slot = (r.base - base) / kSlot;
            if (slot >= kSlots || w.slots[slot] || r.size > kSlot - (r.base - base) % kSlot)
                throw std::logic_error("cpu engine: a peripheral window is not in a slot of its own");
            w.slots[slot] = &r;
        }
        std::sort(w.shared.begin(), w.shared.end(),
                  [](const Bus::Route* a, const Bus::Route* b) { return a->size < b->size; });
        plan.push_back(std::move(w));
    }
    return plan;
}

void Cpu::load(std::shared_ptr<const FlashImage> image) {
    const auto in_flash = [](std::uint32_t address) { return address < map::kFlashBase + map::kFlashSize; };
    const bool flash_blank =
        std::none_of(rom_writes_.begin(), rom_writes_.end(), [&](const auto& w) { return in_flash(w.first); });
    for (const Segment& s : image->image.segments()) {
        if (std::uint8_t* ram = memory_->span(s.address, s.bytes.size())) {
            std::memcpy(ram, s.bytes.data(), s.bytes.size());
        } else if (std::uint8_t* rom = memory_->rom_span(s.address, s.bytes.size())) {
            std::memcpy(rom, s.bytes.data(), s.bytes.size());
            rom_writes_.emplace_back(s.address, static_cast<std::uint32_t>(s.bytes.size()));
        } else {
            check(uc_mem_write(engine(uc_), s.address, s.bytes.data(), s.bytes.size()), "load segment");
        }
    }
    // A kept engine's translations from flash stay if flash is now as they
    // were made from: blank before, and the same bytes.
    const bool same_flash = kept_flash_ && flash_blank && (kept_flash_ == image || kept_flash_->flash == image->flash);
    if (!same_flash) drop_kept_flash();
    kept_flash_.reset();
    // What the engine translated of an image loaded before is gone with it.
    for (const Segment& s : image->image.segments())
        if (!same_flash || !in_flash(s.address)) drop_translations(uc_, s.address, s.bytes.size());
    flash_image_ = flash_blank ? std::move(image) : nullptr;
    blocks_.fill(BlockInfo{});
    remove_checks(0, std::uint64_t{1} << 32);
}

void Cpu::drop_kept_flash() {
    if (!kept_flash_) return;
    drop_translations(uc_, map::kFlashBase, map::kFlashSize);
    kept_flash_.reset();
}

void Cpu::reset() {
    last_poll_pass_ = {};
    for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) {
        const std::uint32_t zero = 0;
        uc_reg_write(engine(uc_), r, &zero);
    }
    // Privileged thread mode on the main stack, no mask set; PSP is UNKNOWN
    // after a reset, and 0 here.
    set_mode(kThumbBit, 0);
    for (const int r : {UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_PSP}) {
        const std::uint32_t zero = 0;
        uc_reg_write(engine(uc_), r, &zero);
    }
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
    access_fault_.reset();
    refused_access_.reset();
    fault_.reset();
    stop_.reset();
    breakpoint_to_pass_.reset();
    reset_requested_ = false;
    watch_pending_ = false;
    watch_hit_.reset();
    it_remaining_ = 0;
    it_at_block_start_ = 0;
    pending_count_ = 0;
    sleep_ = Sleep::Awake;
    event_register_ = false;
    special_written_ = false;
    masks_known_ = false;
    update_traps();
}

std::uint32_t Cpu::reg(CoreReg r) const {
    switch (r) {
        case CoreReg::MSP:
        case CoreReg::PSP:
        case CoreReg::PRIMASK:
        case CoreReg::BASEPRI:
        case CoreReg::FAULTMASK: return special(unicorn_reg(r));
        default: {
            std::uint32_t v = 0;
            uc_reg_read(engine(uc_), unicorn_reg(r), &v);
            return v;
        }
    }
}

void Cpu::set_reg(CoreReg r, std::uint32_t value) {
    switch (r) {
        case CoreReg::MSP:
        case CoreReg::PSP:
        case CoreReg::PRIMASK:
        case CoreReg::BASEPRI:
        case CoreReg::FAULTMASK: return set_special(unicorn_reg(r), value);
        case CoreReg::CONTROL: {
            // As MSR does: SPSEL only in thread mode.
            std::uint32_t control = value & (kControlNPriv | kControlSpsel);
            if (ipsr() != 0) control = (control & ~kControlSpsel) | (reg(CoreReg::CONTROL) & kControlSpsel);
            return set_mode(reg(CoreReg::XPSR), control);
        }
        case CoreReg::PC:
            // The engine takes bit 0 of a PC write as the instruction set; an
            // M-profile core has only Thumb. Code that is sent elsewhere is
            // awake.
            value |= 1;
            sleep_ = Sleep::Awake;
            break;
        case CoreReg::XPSR: value |= kThumbBit; break;  // the T bit of xPSR stays set too
        default: break;
    }
    uc_reg_write(engine(uc_), unicorn_reg(r), &value);
}

std::uint32_t Cpu::special(int engine_reg) const {
    uc_engine* uc = engine(uc_);
    std::uint32_t control = 0, xpsr = 0, v = 0;
    uc_reg_read(uc, UC_ARM_REG_CONTROL, &control);
    uc_reg_read(uc, UC_ARM_REG_XPSR, &xpsr);
    if (!(control & kControlNPriv) || (xpsr & kIpsrMask)) {
        uc_reg_read(uc, engine_reg, &v);
        return v;
    }
    const std::uint32_t handler = xpsr | kReset;
    uc_reg_write(uc, UC_ARM_REG_XPSR, &handler);
    uc_reg_read(uc, engine_reg, &v);
    uc_reg_write(uc, UC_ARM_REG_XPSR, &xpsr);
    return v;
}

void Cpu::set_special(int engine_reg, std::uint32_t value) {
    masks_known_ = false;
    uc_engine* uc = engine(uc_);
    std::uint32_t control = 0, xpsr = 0;
    uc_reg_read(uc, UC_ARM_REG_CONTROL, &control);
    uc_reg_read(uc, UC_ARM_REG_XPSR, &xpsr);
    if (engine_reg == UC_ARM_REG_BASEPRI) value &= 0xF8;
    if (!(control & kControlNPriv) || (xpsr & kIpsrMask)) {
        uc_reg_write(uc, engine_reg, &value);
        return;
    }
    const std::uint32_t handler = xpsr | kReset;
    uc_reg_write(uc, UC_ARM_REG_XPSR, &handler);
    uc_reg_write(uc, engine_reg, &value);
    uc_reg_write(uc, UC_ARM_REG_XPSR, &xpsr);
}

void Cpu::set_mode(std::uint32_t xpsr, std::uint32_t control) {
    uc_engine* uc = engine(uc_);
    std::uint32_t now = 0;
    uc_reg_read(uc, UC_ARM_REG_CONTROL, &now);
    if (now != control) {
        std::uint32_t x = 0;
        uc_reg_read(uc, UC_ARM_REG_XPSR, &x);
        if (now & kControlNPriv) {
            // Unprivileged thread mode writes no CONTROL: handler mode clears
            // nPRIV first (it keeps SPSEL there).
            const std::uint32_t handler = x | kReset;
            if (!(x & kIpsrMask)) uc_reg_write(uc, UC_ARM_REG_XPSR, &handler);
            const std::uint32_t privileged = now & ~kControlNPriv;
            uc_reg_write(uc, UC_ARM_REG_CONTROL, &privileged);
        }
        const std::uint32_t thread = x & ~kIpsrMask;
        uc_reg_write(uc, UC_ARM_REG_XPSR, &thread);
        uc_reg_write(uc, UC_ARM_REG_CONTROL, &control);
    }
    uc_reg_write(uc, UC_ARM_REG_XPSR, &xpsr);
    if ((now | control) & kControlNPriv) {
        // The engine's flags for CPS's privilege, made anew: a CPSR write,
        // even of the value it has, makes them.
        std::uint32_t cpsr = 0;
        uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr);
        uc_reg_write(uc, UC_ARM_REG_CPSR, &cpsr);
    }
}

bool Cpu::privileged() const {
    std::uint32_t control = 0, xpsr = 0;
    uc_reg_read(engine(uc_), UC_ARM_REG_CONTROL, &control);
    uc_reg_read(engine(uc_), UC_ARM_REG_XPSR, &xpsr);
    return !(control & kControlNPriv) || (xpsr & kIpsrMask);
}

Masks Cpu::masks() const {
    if (masks_known_) return masks_;
    int ids[] = {UC_ARM_REG_CONTROL, UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI,
                 UC_ARM_REG_FAULTMASK};
    std::uint32_t v[5] = {};
    void* out[] = {&v[0], &v[1], &v[2], &v[3], &v[4]};
    uc_reg_read_batch(engine(uc_), ids, out, 5);
    if ((v[0] & kControlNPriv) && !(v[1] & kIpsrMask)) {
        v[2] = special(UC_ARM_REG_PRIMASK);
        v[3] = special(UC_ARM_REG_BASEPRI);
        v[4] = special(UC_ARM_REG_FAULTMASK);
    }
    masks_ = Masks{(v[2] & 1) != 0, (v[4] & 1) != 0, static_cast<std::uint8_t>(v[3] & 0xF8)};
    masks_known_ = true;
    return masks_;
}

void Cpu::after_special_write() {
    masks_known_ = false;
    std::uint32_t v = 0;
    uc_reg_read(engine(uc_), UC_ARM_REG_BASEPRI, &v);
    if (v & 7) {
        v &= 0xF8;
        uc_reg_write(engine(uc_), UC_ARM_REG_BASEPRI, &v);
    }
}

bool Cpu::read_memory(std::uint32_t address, void* out, std::size_t size) const {
    if (size == 0) return true;  // (out may be an empty vector's null data)
    if (const std::uint8_t* ram = memory_->span(address, size)) {
        std::memcpy(out, ram, size);
        return true;
    }
    if (const std::uint8_t* rom = memory_->rom_span(address, size)) {
        std::memcpy(out, rom, size);
        return true;
    }
    if (reaches_peripherals(address, size)) return false;
    return uc_mem_read(engine(uc_), address, out, size) == UC_ERR_OK;
}

bool Cpu::write_memory(std::uint32_t address, const void* data, std::size_t size) {
    if (size == 0) return true;
    if (std::uint8_t* ram = memory_->span(address, size)) {
        std::memcpy(ram, data, size);
        if (memory_->any_code()) code_written(address, size);
        return true;
    }
    if (std::uint8_t* rom = memory_->rom_span(address, size)) {
        // Behind the engine's back: what it translated from there goes.
        std::memcpy(rom, data, size);
        rom_writes_.emplace_back(address, static_cast<std::uint32_t>(size));
        drop_translations(uc_, address, size);
        if (address < map::kFlashBase + map::kFlashSize) {
            flash_image_.reset();
            drop_kept_flash();  // they are of flash as it is no more
        }
        return true;
    }
    if (reaches_peripherals(address, size)) return false;
    return uc_mem_write(engine(uc_), address, data, size) == UC_ERR_OK;
}

bool Cpu::store_to_ram(std::uint32_t address, unsigned size, std::uint64_t value) {
    static_assert(std::endian::native == std::endian::little, "the guest's stores are little-endian");
    std::uint8_t* ram = memory_->span(address, size);
    if (!ram) return false;
    // One store of the guest's width (the engine splits wider accesses).
    switch (size) {
        case 1: *ram = static_cast<std::uint8_t>(value); break;
        case 2: std::memcpy(ram, &value, 2); break;
        case 4: std::memcpy(ram, &value, 4); break;
        case 8: std::memcpy(ram, &value, 8); break;
        default: return false;
    }
    if (memory_->any_code()) code_written(address, size);
    return true;
}

void Cpu::code_written(std::uint32_t address, std::size_t size) {
    for (std::uint32_t page = address & ~(MemoryBanks::kPage - 1); page < address + size;
         page += MemoryBanks::kPage) {
        if (!memory_->holds_code(page)) continue;
        // What was translated and decoded from the page is dropped; the block
        // under way, if it is there, runs to its end as translated (a real
        // core needs an ISB before it runs what it wrote, and the engine ends
        // a block at the ISB).
        memory_->unmark_code(page);
        drop_translations(uc_, page, MemoryBanks::kPage);
        for (BlockInfo& b : blocks_)
            if (b.address < page + MemoryBanks::kPage && b.address + b.size > page) b = BlockInfo{};
        remove_checks(page, std::uint64_t{page} + MemoryBanks::kPage);
    }
}

bool Cpu::patch_memory(std::uint32_t address, const void* data, std::size_t size) {
    if (!write_memory(address, data, size)) return false;
    drop_translations(uc_, address, size);
    blocks_.fill(BlockInfo{});
    remove_checks(address & ~1u, std::uint64_t{address} + size);
    return true;
}

void Cpu::after_signals() {
    // The quiet window stays open through an access that changed nothing
    // the block hook looks at: no signal raised (next events, pins,
    // interrupt lines, a reset request), the system control space (the
    // exceptions, their priorities and masks, SysTick) not reached.
    chip_.after_access();
    end_quiet();
}

std::uint64_t Cpu::on_mmio_read(void*, std::uint64_t offset, unsigned size, void* window) {
    const Window& w = *static_cast<Window*>(window);
    Cpu& cpu = *w.cpu;
    const std::uint32_t address = w.base + static_cast<std::uint32_t>(offset);
    if (w.system || cpu.profile_.on()) [[unlikely]] return cpu.mmio_read_checked(w, address, size);
    const std::uint32_t v = cpu.bus_.read(w.route_for(address), address, size);
    if (cpu.chip_.signals_pending()) cpu.after_signals();
    return v;
}

void Cpu::on_mmio_write(void*, std::uint64_t offset, unsigned size, std::uint64_t value,
                        void* window) {
    const Window& w = *static_cast<Window*>(window);
    Cpu& cpu = *w.cpu;
    const std::uint32_t address = w.base + static_cast<std::uint32_t>(offset);
    if (w.system || cpu.profile_.on()) [[unlikely]]
        return cpu.mmio_write_checked(w, address, size, static_cast<std::uint32_t>(value));
    cpu.bus_.write(w.route_for(address), address, size, static_cast<std::uint32_t>(value));
    if (cpu.chip_.signals_pending()) cpu.after_signals();
}

std::uint32_t Cpu::mmio_read_checked(const Window& w, std::uint32_t address, unsigned size) {
    if (w.system && !privileged()) {
        refuse_access(address, false, "unprivileged read of the system control space");
        return 0;
    }
    const std::uint64_t t0 = profile_.on() ? HostProfile::ticks() : 0;
    const std::uint32_t v = bus_.read(w.route_for(address), address, size);
    if (chip_.signals_pending()) after_signals();
    else if (w.system) end_quiet();
    if (t0) profile_.add_access(t0);
    return v;
}

void Cpu::mmio_write_checked(const Window& w, std::uint32_t address, unsigned size, std::uint32_t value) {
    if (w.system && !privileged() && !(address == kStir && (faults_.ccr() & kCcrUserSetMPend))) {
        refuse_access(address, true, "unprivileged write of the system control space");
        return;
    }
    const std::uint64_t t0 = profile_.on() ? HostProfile::ticks() : 0;
    bus_.write(w.route_for(address), address, size, value);
    if (chip_.signals_pending()) after_signals();
    else if (w.system) end_quiet();
    if (t0) profile_.add_access(t0);
}

}  // namespace vboard
