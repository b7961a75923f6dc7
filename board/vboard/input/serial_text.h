// Bytes for a UART's receive line, as people write them: text with C's
// escapes ("hello\r", "\x1b[A"), or hex bytes ("0d 0a"). The events file and
// the page use them; a scenario's text comes already unescaped by YAML.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace vboard::cli {

// At most this many bytes in one input, so that a wrong line or message is
// refused rather than held: more than the 16-byte receive FIFO many times over.
inline constexpr std::size_t kMaxSerialInputBytes = 4096;

// The text with \r, \n, \t, \0, \\, \", \e and \xHH replaced by their bytes.
// Throws BadValue for any other escape, a \x without two hex digits, a
// backslash at the end, or more than kMaxSerialInputBytes bytes.
std::string unescape_text(std::string_view text);

// The bytes of hex words, each one or more pairs of hex digits ("0d", "0D0A").
// Throws BadValue.
std::string hex_bytes(std::span<const std::string_view> words);

}  // namespace vboard::cli
