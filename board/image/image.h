// The image a user flashes, in the forms flash tools take: an ELF executable
// (segments and symbols), a raw binary of flash from address 0 (`.bin`), or
// Intel hex (`.hex`). The form is told by the file's content, not its name:
// the ELF magic, or text lines of hex records that each start with ':'; any
// other file is a raw binary.
//
// The boot ROM starts an image only if the first eight words of flash sum to
// 0. Flash tools that program an ELF write that checksum into word 7 as they
// go; a .bin or .hex is written as it is, so it must already carry it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "image/elf_image.h"
#include "image/sha256.h"

namespace vboard {

enum class ImageFormat { Elf, Binary, IntelHex };

class Image {
public:
    // Throws LoadError, with one line naming the file and the fault.
    static Image read(const std::string& path);
    // The same from the file's bytes; `path` names it in the messages.
    static Image parse(std::vector<std::uint8_t> bytes, const std::string& path);

    const std::string& path() const { return path_; }
    ImageFormat format() const { return format_; }
    // Of the file's bytes as read: what tells one image from another. Worked
    // out when first asked (a snapshot, a recording, a JUnit report): most
    // runs never ask, and it is a fifth of a run's start.
    const Sha256& sha256() const;
    const std::vector<Segment>& segments() const { return segments_; }
    const SymbolTable& symbols() const { return symbols_; }  // empty but for an ELF

    // The sum of the first eight words of flash as the image fills them.
    std::uint32_t boot_checksum() const;
    // Sets word 7 so that the sum is 0, as flash tools do while they program.
    void write_boot_checksum();

private:
    std::string path_;
    ImageFormat format_ = ImageFormat::Elf;
    struct Digest {
        std::vector<std::uint8_t> bytes;
        std::once_flag once;
        Sha256 value{};
    };
    std::shared_ptr<Digest> digest_ = std::make_shared<Digest>();  // shared by copies; boards on several threads may ask at once
    std::vector<Segment> segments_;
    SymbolTable symbols_;
};

// An image as it fills flash, laid out once for every board that loads it
// (vboard test's scenarios of one image share one).
struct FlashImage {
    explicit FlashImage(Image loaded);

    Image image;
    // All of flash: the image's bytes, the rest erased to 0 as the engine
    // maps it.
    std::vector<std::uint8_t> flash;
};

}  // namespace vboard
