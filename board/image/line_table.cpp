/*
 * Builds a sorted map from code addresses to source lines out of an ELF image's DWARF and symbol
 * table. LineTable::parse() gathers the line rows of the units through one Reader, which gives
 * each file name one index, and ranges_of() turns the rows into ranges. Only then can functions be
 * given a file and line, since range_at() searches the finished, sorted ranges; the end of the
 * last range also closes a final stretch of data. An image that yields no range is refused.
 */
#include "image/line_table.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "image/elf_image.h"

namespace vboard {

namespace {

struct ElfCloser {
    void operator()(Elf* e) const { elf_end(e); }
};
struct DwarfCloser {
    void operator()(Dwarf* d) const { dwarf_end(d); }
};

// One row of a line table. With end_sequence set, the address is the first byte past the sequence
// and no code belongs to the row.
struct Row {
    std::uint32_t address;
    bool end_sequence;
    std::uint32_t file;
    std::uint32_t line;
};

// The rows of each compilation unit, their files named once.
class Reader {
public:
    explicit Reader(std::vector<std::string>& files) : files_(files) {}

    void read_unit(Dwarf_Die& cu, std::vector<Row>& rows) {
        Dwarf_Lines* lines = nullptr;
        std::size_t count = 0;
        if (dwarf_getsrclines(&cu, &lines, &count) != 0) return;
        Dwarf_Attribute attr;
        // Without a compilation directory both calls pass null through, and relative names stay
        // relative.
        const char* dir = dwarf_formstring(dwarf_attr(&cu, DW_AT_comp_dir, &attr));
        for (std::size_t i = 0; i < count; ++i) {
            Dwarf_Line* l = dwarf_onesrcline(lines, i);
            Dwarf_Addr address = 0;
            int line = 0;
            bool end = false;
            const char* src = dwarf_linesrc(l, nullptr, nullptr);
            if (!l || dwarf_lineaddr(l, &address) != 0 || dwarf_lineno(l, &line) != 0 ||
                dwarf_lineendsequence(l, &end) != 0 || !src)
                continue;
            rows.push_back({static_cast<std::uint32_t>(address), end, file_index(dir, src),
                            static_cast<std::uint32_t>(std::max(line, 0))});
        }
    }

private:
    // The index is the name's place in files_, shared by all units. Joining and normalizing work
    // on the text alone: "../lib/a.c" compiled in "/w/src" becomes "/w/lib/a.c".
    std::uint32_t file_index(const char* dir, const char* src) {
        std::filesystem::path p(src);
        if (p.is_relative() && dir) p = std::filesystem::path(dir) / p;
        const std::string name = p.lexically_normal().string();
        const auto [it, added] = index_.emplace(name, static_cast<std::uint32_t>(files_.size()));
        if (added) files_.push_back(name);
        return it->second;
    }

    std::vector<std::string>& files_;
    std::map<std::string, std::uint32_t> index_;
};

// Within one sequence a row runs to the next; a sequence's end row closes it.
// Rows at one address but the last are empty; an end sorts before a row that
// starts the next sequence at its address.
std::vector<SourceRange> ranges_of(std::vector<Row> rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return a.address != b.address ? a.address < b.address : a.end_sequence > b.end_sequence;
    });
    std::vector<SourceRange> out;
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        const Row& r = rows[i];
        if (r.end_sequence || r.line == 0 || rows[i + 1].address == r.address) continue;
        if (!out.empty() && out.back().end == r.address && out.back().file == r.file && out.back().line == r.line)
            out.back().end = rows[i + 1].address;
        else
            out.push_back({r.address, rows[i + 1].address, r.file, r.line});
    }
    return out;
}

struct Mapping {
    std::uint32_t address;
    bool data;
};

// The function symbols, and the mapping symbols: "$d" starts data, "$t" and
// "$a" code, each up to the next.
void read_symbols(Elf* elf, std::vector<SourceFunction>& functions, std::vector<Mapping>& mappings) {
    Elf_Scn* scn = nullptr;
    while ((scn = elf_nextscn(elf, scn)) != nullptr) {
        GElf_Shdr shdr;
        // The entry size is a divisor below, so a section that gives 0 is passed over.
        if (!gelf_getshdr(scn, &shdr) || shdr.sh_type != SHT_SYMTAB || shdr.sh_entsize == 0) continue;
        Elf_Data* data = elf_getdata(scn, nullptr);
        if (!data) continue;
        const std::size_t count = shdr.sh_size / shdr.sh_entsize;
        for (std::size_t i = 0; i < count; ++i) {
            GElf_Sym sym;
            if (!gelf_getsym(data, static_cast<int>(i), &sym) || sym.st_shndx == SHN_UNDEF) continue;
            const char* name = elf_strptr(elf, shdr.sh_link, sym.st_name);
            if (!name || !*name) continue;
            const auto address = static_cast<std::uint32_t>(sym.st_value);
            // Bit 0 of a function symbol marks Thumb code, so a value of 0x1A5 is the function at
            // 0x1A4. The two zeros are the file and line, which parse() fills in.
            if (GELF_ST_TYPE(sym.st_info) == STT_FUNC)
                functions.push_back({name, address & ~1u, 0, 0});
            else if (name[0] == '$' && (name[1] == 'd' || name[1] == 't' || name[1] == 'a') &&
                     (name[2] == '\0' || name[2] == '.'))
                mappings.push_back({address, name[1] == 'd'});
        }
    }
}

}  // namespace

LineTable LineTable::read(const std::string& path) { return parse(read_image_file(path), path); }

LineTable LineTable::parse(std::vector<std::uint8_t> bytes, const std::string& path) {
    // libelf requires this call before its others.
    if (elf_version(EV_CURRENT) == EV_NONE) throw LoadError("libelf is unusable");
    if (bytes.size() < SELFMAG || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0)
        throw LoadError(path + ": not an ELF file: coverage needs the image's line table (DWARF)");
    // libelf works on the vector's own memory, so bytes must stay as it is until both handles are
    // closed; dwarf, declared later, is closed first.
    std::unique_ptr<Elf, ElfCloser> elf(elf_memory(reinterpret_cast<char*>(bytes.data()), bytes.size()));
    if (!elf || elf_kind(elf.get()) != ELF_K_ELF) throw LoadError(path + ": cannot read: " + elf_errmsg(-1));
    // libdw leaves the Elf to its owner.
    std::unique_ptr<Dwarf, DwarfCloser> dwarf(dwarf_begin_elf(elf.get(), DWARF_C_READ, nullptr));
    const std::string no_lines = path + ": no line table (DWARF): build the firmware with -g";
    if (!dwarf) throw LoadError(no_lines);

    LineTable table;
    Reader reader(table.files_);
    std::vector<Row> rows;
    Dwarf_Off offset = 0, next = 0;
    std::size_t header = 0;
    while (dwarf_nextcu(dwarf.get(), offset, &next, &header, nullptr, nullptr, nullptr) == 0) {
        Dwarf_Die cu;
        // The unit's first entry lies just past its header, hence the sum.
        if (dwarf_offdie(dwarf.get(), offset + header, &cu)) reader.read_unit(cu, rows);
        offset = next;
    }
    table.ranges_ = ranges_of(std::move(rows));
    if (table.ranges_.empty()) throw LoadError(no_lines);

    std::vector<SourceFunction> functions;
    std::vector<Mapping> mappings;
    read_symbols(elf.get(), functions, mappings);
    std::sort(functions.begin(), functions.end(), [](const auto& a, const auto& b) {
        return a.address != b.address ? a.address < b.address : a.name < b.name;
    });
    for (SourceFunction& f : functions) {
        const SourceRange* r = table.range_at(f.address);
        // A function whose first address has no line, such as one built without -g, is left out.
        if (!r) continue;
        f.file = r->file;
        f.line = r->line;
        table.functions_.push_back(std::move(f));
    }
    std::sort(mappings.begin(), mappings.end(), [](const auto& a, const auto& b) { return a.address < b.address; });
    const std::uint32_t code_end = table.ranges_.back().end;
    for (std::size_t i = 0; i < mappings.size(); ++i) {
        if (!mappings[i].data) continue;
        // A $d at 0x120 followed by a $t at 0x128 gives [0x120, 0x128). The last mapping symbol
        // has no successor, so the end of the code closes it.
        const std::uint32_t end = i + 1 < mappings.size() ? mappings[i + 1].address : code_end;
        if (end <= mappings[i].address) continue;
        // When one $d follows another, the first ends where the second starts, so touching spans
        // are joined into one.
        if (!table.data_.empty() && table.data_.back().end >= mappings[i].address)
            table.data_.back().end = std::max(table.data_.back().end, end);
        else
            table.data_.push_back({mappings[i].address, end});
    }
    return table;
}

const SourceRange* LineTable::range_at(std::uint32_t address) const {
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), address,
                               [](std::uint32_t a, const SourceRange& r) { return a < r.address; });
    if (it == ranges_.begin()) return nullptr;
    --it;
    // The range before may end short of the address: with [0x100, 0x104) and [0x110, 0x114), 0x108
    // finds the first and gets null.
    return address < it->end ? &*it : nullptr;
}

}  // namespace vboard
