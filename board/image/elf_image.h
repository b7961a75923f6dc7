// An ELF32 ARM executable as the board loads it: the bytes of each loadable
// segment at its load (physical) address, and the symbol table.
//
// Reading uses Debian's libelf. Every way a file can be unfit for the board
// ends in a LoadError whose message is one line naming the file and the fault.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/symbols.h"

namespace vboard {

class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Segment {
    std::uint32_t address;  // load address
    std::vector<std::uint8_t> bytes;  // file bytes, then zeros up to the memory size
};

// Throws LoadError naming `where` unless [address, address + size) lies inside
// one of the memories an image is loaded into (flash, the RAMs).
void check_placement(const std::string& where, std::uint64_t address, std::uint64_t size);
// Throws LoadError naming `where` if two segments share a byte: one would
// silently replace the other.
void check_no_overlap(const std::string& where, const std::vector<Segment>& segments);

// The bytes of an image file; throws LoadError for a file that is not a
// regular one (a FIFO, a device) or is far too large for an image.
std::vector<std::uint8_t> read_image_file(const std::string& path);

class ElfImage {
public:
    // Throws LoadError.
    static ElfImage read(const std::string& path);
    // The same from the file's bytes; `path` names it in the messages.
    static ElfImage parse(std::vector<std::uint8_t> bytes, const std::string& path);

    const std::string& path() const { return path_; }
    const std::vector<Segment>& segments() const { return segments_; }
    const SymbolTable& symbols() const { return symbols_; }

private:
    std::string path_;
    std::vector<Segment> segments_;
    SymbolTable symbols_;
};

}  // namespace vboard
