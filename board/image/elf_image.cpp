/*
 * Turns an ELF file into a list of memory segments and a symbol table, rejecting with LoadError
 * what the board cannot hold. ElfImage::read fetches the bytes and parse checks them from the
 * outside in: file kind, ELF header, program headers, then each segment before it is copied.
 * Overlaps are looked for once all segments are known, and symbols are read last, while the libelf
 * handle is still open. The kLoadable table drives both the placement check and the limit on total
 * size.
 */
#include "image/elf_image.h"

#include <cxxabi.h>
#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "hex.h"
#include "chip/memory_map.h"
#include "image/input_file.h"

namespace vboard {

namespace {

// Lets unique_ptr end the libelf handle on every way out of parse, the throws included.
struct ElfCloser {
    void operator()(Elf* e) const { elf_end(e); }
};

std::string demangle(const char* name) {
    // The demangler also accepts bare type codes, so without this test a C symbol named "i" could
    // come back as "int".
    if (std::strncmp(name, "_Z", 2) != 0) return name;
    int status = 0;
    // The demangler returns a malloc'd buffer that the caller owns, hence free as the deleter.
    std::unique_ptr<char, decltype(&std::free)> out(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

struct Region {
    const char* name;
    std::uint32_t base, size;
};
// A region added here is accepted by check_placement and also raises the total that parse allows.
constexpr Region kLoadable[] = {
    {"flash", map::kFlashBase, map::kFlashSize},
    {"RAM", map::kRamBase, map::kRamSize},
    {"AHB RAM", map::kAhbRamBase, map::kAhbRamSize},
};

constexpr std::uint64_t loadable_bytes() {
    // 64 bits wide, so that adding the 32-bit region sizes cannot wrap.
    std::uint64_t total = 0;
    for (const Region& r : kLoadable) total += r.size;
    return total;
}

// Goes through every SHT_SYMTAB section and passes over entries it cannot read instead of failing.
// A stripped file therefore still loads, just without symbols.
void read_symbols(Elf* elf, SymbolTable& table) {
    Elf_Scn* scn = nullptr;
    while ((scn = elf_nextscn(elf, scn)) != nullptr) {
        GElf_Shdr shdr;
        if (!gelf_getshdr(scn, &shdr) || shdr.sh_type != SHT_SYMTAB) continue;
        Elf_Data* data = elf_getdata(scn, nullptr);
        // An entry size of zero would make the division below divide by zero.
        if (!data || shdr.sh_entsize == 0) continue;
        const std::size_t count = shdr.sh_size / shdr.sh_entsize;
        for (std::size_t i = 0; i < count; ++i) {
            GElf_Sym sym;
            if (!gelf_getsym(data, static_cast<int>(i), &sym)) continue;
            const int type = GELF_ST_TYPE(sym.st_info);
            // A mark is a defined global symbol with no type, as linker scripts and assembler
            // labels produce. Undefined ones are left out because they have no address in this
            // image.
            const bool mark = type == STT_NOTYPE && GELF_ST_BIND(sym.st_info) == STB_GLOBAL && sym.st_shndx != SHN_UNDEF;
            if (type != STT_FUNC && type != STT_OBJECT && !mark) continue;
            const char* name = elf_strptr(elf, shdr.sh_link, sym.st_name);
            if (!name || !*name) continue;
            if (mark) {
                table.add_mark(name, static_cast<std::uint32_t>(sym.st_value));
                continue;
            }
            const bool fn = type == STT_FUNC;
            const int bind = GELF_ST_BIND(sym.st_info);
            const Symbol::Binding binding = bind == STB_WEAK    ? Symbol::Binding::Weak
                                            : bind == STB_LOCAL ? Symbol::Binding::Local
                                                                : Symbol::Binding::Global;
            // Bit 0 of a function symbol is the Thumb flag, not part of its address, so 0x101 is
            // stored as 0x100. Objects keep the bit, since a byte variable may sit at an odd
            // address.
            table.add({demangle(name), static_cast<std::uint32_t>(sym.st_value & (fn ? ~1u : ~0u)),
                       static_cast<std::uint32_t>(sym.st_size), fn, binding});
        }
    }
    // Called once, after the last section has been added, and also when no symbols were found.
    table.finish();
}

}  // namespace

std::vector<std::uint8_t> read_image_file(const std::string& path) {
    // Larger than any image for a chip with 512 KiB of flash, symbols and
    // debug information included.
    constexpr std::uint64_t kMaxImageBytes = 256ull * 1024 * 1024;
    try {
        return read_input_file(path, kMaxImageBytes, "an image");
    } catch (const InputFileError& e) {
        // Rethrown as LoadError so that callers see one exception type for a file that cannot be
        // read and for one that cannot be parsed.
        throw LoadError(e.what());
    }
}

// The region holding the first byte decides, and the whole size must fit in it; a segment may not
// run on into another region. The end is exclusive: a region of 0x1000 bytes at 0x2000 takes 0x800
// bytes at 0x2800, but not 0x801.
void check_placement(const std::string& where, std::uint64_t address, std::uint64_t size) {
    for (const Region& r : kLoadable) {
        // The region's end is computed in 64 bits because base + size could wrap in 32.
        if (address < r.base || address >= std::uint64_t{r.base} + r.size) continue;
        if (address + size > std::uint64_t{r.base} + r.size)
            throw LoadError(where + ": segment at " + hex(address) + " of " + std::to_string(size) +
                            " bytes does not fit the " + std::to_string(r.size / 1024) + " KiB of " +
                            r.name);
        return;
    }
    throw LoadError(where + ": segment at " + hex(address) + " lies outside flash and RAM");
}

void check_no_overlap(const std::string& where, const std::vector<Segment>& segments) {
    // Pointers are sorted, not the segments, so the image keeps the order of the program headers.
    std::vector<const Segment*> by_address;
    for (const Segment& s : segments) by_address.push_back(&s);
    std::sort(by_address.begin(), by_address.end(),
              [](const Segment* a, const Segment* b) { return a->address < b->address; });
    // Comparing neighbours is enough: with starts in order, if two segments overlap, some adjacent
    // pair does too. Segments that merely touch pass, such as 0x10 bytes at 0x100 followed by one
    // at 0x110.
    for (std::size_t i = 1; i < by_address.size(); ++i) {
        const Segment& before = *by_address[i - 1];
        const Segment& after = *by_address[i];
        if (std::uint64_t{before.address} + before.bytes.size() > after.address)
            throw LoadError(where + ": segments at " + hex(before.address) + " and " + hex(after.address) +
                            " overlap");
    }
}

ElfImage ElfImage::read(const std::string& path) {
    return parse(read_image_file(path), path);
}

ElfImage ElfImage::parse(std::vector<std::uint8_t> bytes, const std::string& path) {
    // libelf requires this call before its other functions are used.
    if (elf_version(EV_CURRENT) == EV_NONE) throw LoadError("libelf is unusable");
    // The magic only selects the message: a file that starts like an ELF but fails is reported as
    // truncated, not as some other format.
    const bool has_magic = bytes.size() >= SELFMAG && std::memcmp(bytes.data(), ELFMAG, SELFMAG) == 0;
    // libelf reads the buffer in place; the segments are copies of it.
    std::unique_ptr<Elf, ElfCloser> elf(elf_memory(reinterpret_cast<char*>(bytes.data()), bytes.size()));
    if (!elf && has_magic) throw LoadError(path + ": truncated ELF header");
    if (!elf) throw LoadError(path + ": cannot read: " + elf_errmsg(-1));
    std::size_t file_size = 0;
    const char* raw = elf_rawfile(elf.get(), &file_size);
    if (elf_kind(elf.get()) != ELF_K_ELF)
        throw LoadError(path + (has_magic ? ": truncated ELF header" : ": not an ELF file"));
    // From here on, offsets, addresses and sizes come from 32-bit fields widened to 64, so the
    // sums below cannot wrap.
    if (gelf_getclass(elf.get()) != ELFCLASS32) throw LoadError(path + ": not a 32-bit ELF file");

    GElf_Ehdr ehdr;
    if (!gelf_getehdr(elf.get(), &ehdr)) throw LoadError(path + ": truncated ELF header");
    if (ehdr.e_machine != EM_ARM) throw LoadError(path + ": not an ARM image");
    if (ehdr.e_type != ET_EXEC) throw LoadError(path + ": not an executable image");

    std::size_t phnum = 0;
    if (elf_getphdrnum(elf.get(), &phnum) != 0)
        throw LoadError(path + ": truncated program headers");
    // libelf counts only the headers the file holds; the header says how many it should.
    const std::uint64_t declared = ehdr.e_phnum == PN_XNUM ? phnum : ehdr.e_phnum;
    // The whole table must lie in the file: 3 headers of 32 bytes at offset 52 need 148 bytes.
    if (phnum < declared || ehdr.e_phoff + declared * ehdr.e_phentsize > file_size)
        throw LoadError(path + ": truncated program headers");
    if (phnum > 0 && ehdr.e_phentsize != sizeof(Elf32_Phdr))
        throw LoadError(path + ": program headers of " + std::to_string(ehdr.e_phentsize) + " bytes, not " +
                        std::to_string(sizeof(Elf32_Phdr)));

    ElfImage image;
    image.path_ = path;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < phnum; ++i) {
        GElf_Phdr ph;
        if (!gelf_getphdr(elf.get(), static_cast<int>(i), &ph))
            throw LoadError(path + ": truncated program headers");
        if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
        // A segment with no bytes in the file (.bss, the stack) has nothing
        // to load, and its load address is often flash past the code, where
        // flash tools write nothing: it only has to fit where it runs.
        if (ph.p_filesz == 0) {
            // Uses the run address, p_vaddr, whereas segments with file bytes are placed by their
            // load address, p_paddr.
            check_placement(path, ph.p_vaddr, ph.p_memsz);
            continue;
        }
        // Must precede the copy below: p_filesz above p_memsz would write past the segment's
        // buffer, and a range beyond file_size would read past the input.
        if (ph.p_filesz > ph.p_memsz || !raw || ph.p_offset + ph.p_filesz > file_size)
            throw LoadError(path + ": segment " + std::to_string(i) + " runs past the end of the file");
        check_placement(path, ph.p_paddr, ph.p_memsz);
        // Checked before the segment takes memory, so that what the loader
        // takes is bounded by the board's memories, whatever the headers say.
        total += ph.p_memsz;
        // Each segment may fit by itself while many of them repeat the same range; overlaps are
        // only checked after the loop, so this sum is what stops them here.
        if (total > loadable_bytes())
            throw LoadError(path + ": the segments need more than the " + std::to_string(loadable_bytes() / 1024) +
                            " KiB of flash and RAM");
        // Filled with zeros at the full memory size, so bytes without file content stay zero:
        // p_filesz 0x10 and p_memsz 0x18 leave 8 zeros at the end.
        Segment seg{static_cast<std::uint32_t>(ph.p_paddr),
                    std::vector<std::uint8_t>(ph.p_memsz, 0)};
        std::memcpy(seg.bytes.data(), raw + ph.p_offset, ph.p_filesz);
        image.segments_.push_back(std::move(seg));
    }
    // Also reached when every PT_LOAD segment was skipped for having no file bytes or no size.
    if (image.segments_.empty()) throw LoadError(path + ": no loadable segment");
    check_no_overlap(path, image.segments_);
    read_symbols(elf.get(), image.symbols_);
    return image;
}

}  // namespace vboard
