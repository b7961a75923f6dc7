// The firmware image's size against its goals, and the stack's high-water
// mark measured on the virtual board.
//
// Sizes come from the ELF's section headers (libelf): flash holds every
// allocated section that has file bytes (vectors, code, constants, and the
// initial values of .data); static RAM is what lies in the local RAM except
// the stack section, which is reported apart. A benchmark: it prints figures
// and ratios and fails only when it cannot measure.
//
// Usage: image_size FIRMWARE_ELF
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cmath>
#include <numbers>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "board.h"
#include "chip/memory_map.h"

namespace {

constexpr std::uint32_t kFlashGoal = 2048;
constexpr std::uint32_t kStaticRamGoal = 512;
constexpr std::uint32_t kStackBytes = 512;
constexpr std::uint64_t kMs = 1'000'000;  // ns

struct Section {
    std::string name;
    std::uint32_t address;
    std::uint32_t size;
    bool has_bytes;  // not NOBITS
};

std::vector<Section> allocated_sections(const std::string& path) {
    std::vector<Section> out;
    if (elf_version(EV_CURRENT) == EV_NONE) throw std::runtime_error("libelf too old");
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
    std::size_t shstrndx = 0;
    if (!elf || elf_getshdrstrndx(elf, &shstrndx) != 0) {
        if (elf) elf_end(elf);
        close(fd);
        throw std::runtime_error(path + " is not an ELF file with sections");
    }
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr sh;
        if (!gelf_getshdr(scn, &sh) || !(sh.sh_flags & SHF_ALLOC) || sh.sh_size == 0) continue;
        const char* name = elf_strptr(elf, shstrndx, sh.sh_name);
        out.push_back({name ? name : "?", static_cast<std::uint32_t>(sh.sh_addr),
                       static_cast<std::uint32_t>(sh.sh_size), sh.sh_type != SHT_NOBITS});
    }
    elf_end(elf);
    close(fd);
    return out;
}

bool in_ram(std::uint32_t address) {
    return address - vboard::map::kRamBase < vboard::map::kRamSize;
}

double percent(double part, double whole) { return 100.0 * part / whole; }

// Fills the stack with a pattern, runs the firmware for 2 s of virtual time
// with the key pressed a few times and the analog input sweeping, and returns
// the depth of the deepest byte that no longer holds the pattern.
std::uint32_t stack_high_water(const std::string& path, std::uint32_t stack_bytes,
                               std::string& note) {
    vboard::Board b;
    b.load(path);
    std::uint32_t top = 0;
    b.cpu().read_memory(vboard::map::kFlashBase, &top, 4);  // word 0: the initial SP
    const std::uint32_t base = top - stack_bytes;
    // A word pattern rather than one byte, so a pushed value is unlikely to
    // match it in its deepest byte.
    std::vector<std::uint8_t> fill(stack_bytes);
    constexpr std::uint8_t kPattern[4] = {0xEF, 0xBE, 0xAD, 0xDE};
    for (std::size_t i = 0; i < fill.size(); ++i) fill[i] = kPattern[i % 4];
    if (!b.cpu().write_memory(base, fill.data(), fill.size()))
        throw std::runtime_error("cannot write the stack region");

    // Key presses (down, up) in ms, of different lengths, one long hold.
    const std::pair<unsigned, unsigned> presses[] = {{300, 400}, {800, 850}, {1200, 1500},
                                                     {1700, 1720}};
    for (unsigned ms = 0; ms < 2000; ms += 10) {
        bool down = false;
        for (auto [from, to] : presses) down = down || (ms >= from && ms < to);
        b.set_key(down);
        b.set_adc_volts(1.65 + 1.5 * std::sin(2 * std::numbers::pi * ms / 700.0));
        if (b.run_for_ns(10 * kMs) != vboard::Stop::Limit) {
            note = "the run ended early at " + std::to_string(b.ns() / kMs) + " ms";
            if (b.fault()) note += ": " + b.fault()->kind + " at " + b.describe(b.fault()->pc);
            break;
        }
    }
    std::vector<std::uint8_t> after(stack_bytes);
    b.cpu().read_memory(base, after.data(), after.size());
    for (std::uint32_t i = 0; i < stack_bytes; ++i)
        if (after[i] != fill[i]) return stack_bytes - i;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: image_size FIRMWARE_ELF\n");
        return 2;
    }
    const std::string path = argv[1];
    try {
        std::uint32_t flash = 0, data = 0, bss = 0, stack = 0;
        for (const Section& s : allocated_sections(path)) {
            if (s.has_bytes) flash += s.size;
            if (!in_ram(s.address)) continue;
            if (s.name == ".stack") stack += s.size;
            else if (s.has_bytes) data += s.size;
            else bss += s.size;
        }
        const std::uint32_t static_ram = data + bss;
        std::printf("image %s\n", path.c_str());
        std::printf("  flash       %5u bytes (code and constants %u + data %u)   goal <= %u: %.1f%% of it\n",
                    flash, flash - data, data, kFlashGoal, percent(flash, kFlashGoal));
        std::printf("  static RAM  %5u bytes (data %u + bss %u)   goal <= %u: %.1f%% of it\n",
                    static_ram, data, bss, kStaticRamGoal, percent(static_ram, kStaticRamGoal));
        std::printf("  stack       %5u bytes reserved   goal %u\n", stack, kStackBytes);

        std::string note;
        const std::uint32_t depth = stack_high_water(path, stack ? stack : kStackBytes, note);
        std::printf("  stack high-water mark %u of %u bytes (%.1f%%), over 2 s virtual with 4 key "
                    "presses and the analog input sweeping 0.15 to 3.15 V\n",
                    depth, stack ? stack : kStackBytes, percent(depth, stack ? stack : kStackBytes));
        if (depth == (stack ? stack : kStackBytes))
            std::printf("  note: every stack byte was touched: the stack may have overflowed into .bss\n");
        if (!note.empty()) std::printf("  note: %s\n", note.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "image_size: %s\n", e.what());
        return 1;
    }
    return 0;
}
