// Which source line each instruction of an ELF image was compiled from: the
// image's DWARF line table, read with Debian's libdw (the elfutils of the
// libelf that reads the image), for coverage without a rebuild of the
// firmware. With it, the image's functions (by their symbols, as the linker
// named them) and the stretches of data among the code (literal pools, which
// the Arm ELF's mapping symbols $d mark), so that code is not read where
// there is none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vboard {

// The instructions in [address, end) come from `line` of files()[file].
struct SourceRange {
    std::uint32_t address;
    std::uint32_t end;
    std::uint32_t file;
    std::uint32_t line;
};

struct SourceFunction {
    std::string name;  // the symbol's, mangled as the linker has it
    std::uint32_t address;
    std::uint32_t file;  // of its first instruction
    std::uint32_t line;
};

struct AddressSpan {
    std::uint32_t address;
    std::uint32_t end;
};

class LineTable {
public:
    // Throws LoadError naming the file: not an ELF, or no line table in it
    // (built without -g).
    static LineTable read(const std::string& path);
    static LineTable parse(std::vector<std::uint8_t> bytes, const std::string& path);

    // Absolute and normal where the compiler said where it ran.
    const std::vector<std::string>& files() const { return files_; }
    // By address; none empty, none overlapping; lines of 0 (code the
    // compiler made up) left out.
    const std::vector<SourceRange>& ranges() const { return ranges_; }
    // The range that holds `address`, if any.
    const SourceRange* range_at(std::uint32_t address) const;
    // Those whose first instruction has a line, by address.
    const std::vector<SourceFunction>& functions() const { return functions_; }
    // Data within the ranges, by address.
    const std::vector<AddressSpan>& data() const { return data_; }

private:
    std::vector<std::string> files_;
    std::vector<SourceRange> ranges_;
    std::vector<SourceFunction> functions_;
    std::vector<AddressSpan> data_;
};

}  // namespace vboard
