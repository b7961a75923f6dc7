/*
 * Reads the whole image into memory and hashes it in one pass with nettle.
 */
#include "vboard/scenario/image_digest.h"

#include <nettle/sha2.h>

#include <array>
#include <cstdint>

#include "image/elf_image.h"

namespace vboard::cli {

std::string image_sha256(const std::string& path) {
    const std::vector<std::uint8_t> bytes = read_image_file(path);
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, bytes.size(), bytes.data());
    std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
    sha256_digest(&context, digest.size(), digest.data());
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    // High half first, low half second: byte 0x0a becomes "0a", so leading zeros stay and the
    // length is fixed.
    for (const std::uint8_t byte : digest) hex += {kDigits[byte >> 4], kDigits[byte & 15]};
    return hex;
}

}  // namespace vboard::cli
