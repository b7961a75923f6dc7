/*
 * Turns a file's bytes into an Image of segments and symbols, and lays that image out as flash.
 * Image::parse() tells the format by content, then hands an ELF to ElfImage, reads Intel hex here,
 * or takes the rest as one segment at the flash base. From then on the segments are what counts:
 * the boot checksum is summed from them and written back into them, and FlashImage copies them, so
 * a checksum has to be written before the FlashImage is built.
 */
#include "image/image.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "chip/memory_map.h"
#include "hex.h"

namespace vboard {

namespace {

// Split in two because E is a hex digit, which an unbroken literal would take into the \x7f
// escape.
constexpr std::string_view kElfMagic = "\x7f" "ELF";
constexpr unsigned kChecksumWords = 8;

// The whole file must be printable ASCII or line ends, so a raw binary that happens to begin with
// 0x3A still counts as binary if it holds a zero byte.
bool looks_like_hex(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty() || bytes[0] != ':') return false;
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t c) {
        return c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7F);
    });
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Places `data` at `address`, continuing the last segment where it ends there.
void place(std::vector<Segment>& segments, std::uint32_t address, const std::uint8_t* data,
           std::size_t size) {
    // Only the last segment can grow: a record that steps back or leaves a gap starts a new one,
    // and overlaps are left for check_no_overlap() to find.
    if (segments.empty() ||
        segments.back().address + segments.back().bytes.size() != address)
        segments.push_back({address, {}});
    segments.back().bytes.insert(segments.back().bytes.end(), data, data + size);
}

// Intel hex: data (00), end of file (01), extended segment (02) and linear
// (04) addresses; the start address records (03, 05) mean nothing to a chip
// that starts from its vector table.
std::vector<Segment> read_intel_hex(const std::string& path, const std::vector<std::uint8_t>& text) {
    std::vector<Segment> segments;
    std::uint32_t base = 0;
    unsigned line_no = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t eol = std::find(text.begin() + at, text.end(), '\n') - text.begin();
        std::string_view line(reinterpret_cast<const char*>(text.data()) + at, eol - at);
        at = eol + 1;
        ++line_no;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        const std::string where = path + ":" + std::to_string(line_no);
        // The shortest record is the colon and five bytes of two digits, 11 characters; whole
        // bytes after the colon make the length odd.
        if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0)
            throw LoadError(where + ": not an Intel hex record");
        std::vector<std::uint8_t> rec;
        for (std::size_t i = 1; i < line.size(); i += 2) {
            const int hi = hex_digit(line[i]), lo = hex_digit(line[i + 1]);
            if (hi < 0 || lo < 0) throw LoadError(where + ": not an Intel hex record");
            rec.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
        }
        // Count, two offset bytes, type and checksum are the five bytes beside the data:
        // ":00000001FF" gives 5 bytes for a count of 0, and they sum to 0x100, which is 0 in eight
        // bits.
        if (rec.size() != rec[0] + 5u) throw LoadError(where + ": record length does not match its count");
        std::uint8_t sum = 0;
        for (std::uint8_t b : rec) sum = static_cast<std::uint8_t>(sum + b);
        if (sum != 0) throw LoadError(where + ": record checksum is wrong");
        const std::uint32_t offset = rec[1] << 8 | rec[2];
        const std::uint8_t* data = rec.data() + 4;
        switch (rec[3]) {
            case 0x00:
                check_placement(where, std::uint64_t{base} + offset, rec[0]);
                place(segments, base + offset, data, rec[0]);
                break;
            case 0x01:
                if (segments.empty()) throw LoadError(path + ": no data records");
                return segments;
            // An address record replaces the base: 0x1000 becomes 0x10000 here and 0x10000000 in a
            // linear record.
            case 0x02: base = (std::uint32_t{data[0]} << 8 | data[1]) << 4; break;
            case 0x04: base = (std::uint32_t{data[0]} << 8 | data[1]) << 16; break;
            case 0x03:
            case 0x05: break;
            default: throw LoadError(where + ": unknown record type " + std::to_string(rec[3]));
        }
    }
    throw LoadError(path + ": no end-of-file record");
}

}  // namespace

Image Image::read(const std::string& path) { return parse(read_image_file(path), path); }

const Sha256& Image::sha256() const {
    Digest& d = *digest_;
    std::call_once(d.once, [&d] {
        d.value = vboard::sha256(d.bytes);
        d.bytes = {};
    });
    return d.value;
}

Image Image::parse(std::vector<std::uint8_t> bytes, const std::string& path) {
    Image image;
    image.path_ = path;
    // Copied before the bytes are moved on, so the digest stays that of the file even after
    // write_boot_checksum().
    image.digest_->bytes = bytes;
    if (bytes.size() >= kElfMagic.size() &&
        std::equal(kElfMagic.begin(), kElfMagic.end(), bytes.begin())) {
        ElfImage elf = ElfImage::parse(std::move(bytes), path);
        image.format_ = ImageFormat::Elf;
        image.segments_ = elf.segments();
        image.symbols_ = elf.symbols();
    } else if (looks_like_hex(bytes)) {
        image.format_ = ImageFormat::IntelHex;
        image.segments_ = read_intel_hex(path, bytes);
        check_no_overlap(path, image.segments_);
    } else {
        if (bytes.size() < 4 * kChecksumWords)
            throw LoadError(path + ": not an ELF file, and at " + std::to_string(bytes.size()) +
                            " bytes too short for a raw flash image");
        check_placement(path, map::kFlashBase, bytes.size());
        image.format_ = ImageFormat::Binary;
        image.segments_.push_back({map::kFlashBase, std::move(bytes)});
    }
    return image;
}

std::uint32_t Image::boot_checksum() const {
    std::uint8_t flash[4 * kChecksumWords] = {};
    for (const Segment& s : segments_) {
        // A segment's address serves as its index into the first 32 bytes of flash: one at 0x10
        // gives at most 16 bytes, and what no segment fills counts as 0.
        if (s.address >= sizeof flash) continue;
        const std::size_t n = std::min<std::size_t>(s.bytes.size(), sizeof flash - s.address);
        std::memcpy(flash + s.address, s.bytes.data(), n);
    }
    std::uint32_t sum = 0;
    for (unsigned i = 0; i < kChecksumWords; ++i) {
        std::uint32_t w;
        std::memcpy(&w, flash + 4 * i, 4);
        sum += w;
    }
    return sum;
}

FlashImage::FlashImage(Image loaded) : image(std::move(loaded)), flash(map::kFlashSize) {
    for (const Segment& seg : image.segments()) {
        if (seg.address >= map::kFlashSize) continue;
        const std::size_t n = std::min<std::size_t>(seg.bytes.size(), map::kFlashSize - seg.address);
        std::copy_n(seg.bytes.begin(), n, flash.begin() + seg.address);
    }
}

void Image::write_boot_checksum() {
    constexpr std::uint32_t kWord7 = 4 * 7;
    for (Segment& s : segments_) {
        // The segment must hold all of bytes 28 to 31; if none does, nothing is written.
        if (s.address > kWord7 || s.address + s.bytes.size() < kWord7 + 4) continue;
        std::uint8_t* word = s.bytes.data() + (kWord7 - s.address);
        std::uint32_t w;
        std::memcpy(&w, word, 4);
        // Taking the whole sum, old word 7 included, off word 7 leaves 0 modulo 2^32: with the
        // other words adding up to 3 and word 7 at 2, the sum is 5 and the word becomes
        // 0xFFFFFFFD.
        w -= boot_checksum();
        std::memcpy(word, &w, 4);
        return;
    }
}

}  // namespace vboard
