// The CPU adapter's set-up (the one Cpu, described in cpu.h): the engine
// opened as a Cortex-M3, flash, the RAMs and the boot ROM mapped, each
// peripheral window mapped to its model with its accesses passed to the bus;
// the core's reset, and its registers and memory as the debugger and the test
// port reach them. The run, the exceptions and faults, the instruction checks
// and the debugger's hooks are in cpu_run.cpp, cpu_exceptions.cpp,
// cpu_checks.cpp and cpu_debug.cpp.
#include "cpu/cpu.h"

#include <algorithm>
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

// One region of peripheral space the engine calls back for: a model's
// window (its pages), or space between windows (no route).
struct Cpu::Window {
    Cpu* cpu;
    std::uint32_t base;
    const Bus::Route* route;
};

Cpu::Cpu(Clock& clock, Bus& bus, ExceptionController& exceptions, FaultModel& faults,
         InstructionBoundary& chip)
    : clock_(clock), bus_(bus), exceptions_(exceptions), faults_(faults), chip_(chip) {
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

std::uint64_t Cpu::on_mmio_read(void*, std::uint64_t offset, unsigned size, void* window) {
    const Window& w = *static_cast<Window*>(window);
    Cpu& cpu = *w.cpu;
    const std::uint64_t t0 = cpu.profile_.on() ? HostProfile::ticks() : 0;
    const std::uint32_t v = cpu.bus_.read(w.route, w.base + static_cast<std::uint32_t>(offset), size);
    if (cpu.chip_.signals_pending()) cpu.chip_.after_access();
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
    if (cpu.chip_.signals_pending()) cpu.chip_.after_access();
    if (t0) cpu.profile_.add_access(t0);
}

}  // namespace vboard
