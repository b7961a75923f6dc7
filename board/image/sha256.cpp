/*
 * Hashes a run of bytes in one pass with Nettle, and writes a digest as text, two digits a byte.
 */
#include "image/sha256.h"

#include <nettle/sha2.h>

namespace vboard {

Sha256 sha256(std::span<const std::uint8_t> bytes) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, bytes.size(), bytes.data());
    Sha256 digest{};
    sha256_digest(&ctx, digest.size(), digest.data());
    return digest;
}

std::string to_hex(const Sha256& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : digest) {
        // High half first: 0xA5 gives "a5".
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

}  // namespace vboard
