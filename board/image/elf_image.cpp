#include "image/elf_image.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "hex.h"
#include "chip/memory_map.h"

namespace vboard {

namespace {

struct FileCloser {
    int fd;
    ~FileCloser() { if (fd >= 0) ::close(fd); }
};
struct ElfCloser {
    void operator()(Elf* e) const { elf_end(e); }
};

std::string demangle(const char* name) {
    if (std::strncmp(name, "_Z", 2) != 0) return name;
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> out(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

struct Region {
    const char* name;
    std::uint32_t base, size;
};
constexpr Region kLoadable[] = {
    {"flash", map::kFlashBase, map::kFlashSize},
    {"RAM", map::kRamBase, map::kRamSize},
    {"AHB RAM", map::kAhbRamBase, map::kAhbRamSize},
};

void read_symbols(Elf* elf, SymbolTable& table) {
    Elf_Scn* scn = nullptr;
    while ((scn = elf_nextscn(elf, scn)) != nullptr) {
        GElf_Shdr shdr;
        if (!gelf_getshdr(scn, &shdr) || shdr.sh_type != SHT_SYMTAB) continue;
        Elf_Data* data = elf_getdata(scn, nullptr);
        if (!data || shdr.sh_entsize == 0) continue;
        const std::size_t count = shdr.sh_size / shdr.sh_entsize;
        for (std::size_t i = 0; i < count; ++i) {
            GElf_Sym sym;
            if (!gelf_getsym(data, static_cast<int>(i), &sym)) continue;
            const int type = GELF_ST_TYPE(sym.st_info);
            if (type != STT_FUNC && type != STT_OBJECT) continue;
            const char* name = elf_strptr(elf, shdr.sh_link, sym.st_name);
            if (!name || !*name) continue;
            const bool fn = type == STT_FUNC;
            table.add({demangle(name), static_cast<std::uint32_t>(sym.st_value & (fn ? ~1u : ~0u)),
                       static_cast<std::uint32_t>(sym.st_size), fn});
        }
    }
    table.finish();
}

}  // namespace

void check_placement(const std::string& where, std::uint64_t address, std::uint64_t size) {
    for (const Region& r : kLoadable) {
        if (address < r.base || address >= std::uint64_t{r.base} + r.size) continue;
        if (address + size > std::uint64_t{r.base} + r.size)
            throw LoadError(where + ": segment at " + hex(address) + " of " + std::to_string(size) +
                            " bytes does not fit the " + std::to_string(r.size / 1024) + " KiB of " +
                            r.name);
        return;
    }
    throw LoadError(where + ": segment at " + hex(address) + " lies outside flash and RAM");
}

ElfImage ElfImage::read(const std::string& path) {
    if (elf_version(EV_CURRENT) == EV_NONE) throw LoadError("libelf is unusable");
    FileCloser file{::open(path.c_str(), O_RDONLY)};
    if (file.fd < 0) throw LoadError(path + ": cannot open: " + std::strerror(errno));

    std::unique_ptr<Elf, ElfCloser> elf(elf_begin(file.fd, ELF_C_READ, nullptr));
    if (!elf) throw LoadError(path + ": cannot read: " + elf_errmsg(-1));
    std::size_t file_size = 0;
    const char* raw = elf_rawfile(elf.get(), &file_size);
    if (elf_kind(elf.get()) != ELF_K_ELF) {
        const bool has_magic = raw && file_size >= SELFMAG && std::memcmp(raw, ELFMAG, SELFMAG) == 0;
        throw LoadError(path + (has_magic ? ": truncated ELF header" : ": not an ELF file"));
    }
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
    if (phnum < declared || ehdr.e_phoff + declared * ehdr.e_phentsize > file_size)
        throw LoadError(path + ": truncated program headers");

    ElfImage image;
    image.path_ = path;
    for (std::size_t i = 0; i < phnum; ++i) {
        GElf_Phdr ph;
        if (!gelf_getphdr(elf.get(), static_cast<int>(i), &ph))
            throw LoadError(path + ": truncated program headers");
        if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
        if (ph.p_filesz > ph.p_memsz || !raw || ph.p_offset + ph.p_filesz > file_size)
            throw LoadError(path + ": segment " + std::to_string(i) + " runs past the end of the file");
        check_placement(path, ph.p_paddr, ph.p_memsz);
        Segment seg{static_cast<std::uint32_t>(ph.p_paddr),
                    std::vector<std::uint8_t>(ph.p_memsz, 0)};
        std::memcpy(seg.bytes.data(), raw + ph.p_offset, ph.p_filesz);
        image.segments_.push_back(std::move(seg));
    }
    if (image.segments_.empty()) throw LoadError(path + ": no loadable segment");
    read_symbols(elf.get(), image.symbols_);
    return image;
}

}  // namespace vboard
