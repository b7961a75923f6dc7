// SHA-256 of a run of bytes (Nettle, Debian's nettle-dev), and its usual
// lower-case hexadecimal form.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace vboard {

using Sha256 = std::array<std::uint8_t, 32>;

Sha256 sha256(std::span<const std::uint8_t> bytes);
std::string to_hex(const Sha256& digest);

}  // namespace vboard
