/*
 * Decodes serial input as people write it into raw bytes, from text with escapes or from hex
 * words. Both ways read hex digits through hex_pair and end in check_size, so the limit counts
 * decoded bytes, not the characters written. Bad input throws BadValue, and no partial result gets
 * out.
 */
#include "vboard/input/serial_text.h"

#include <optional>

#include "vboard/command_line/value_text.h"

namespace vboard::cli {

namespace {

std::optional<unsigned> hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

std::optional<char> hex_pair(std::string_view two) {
    if (two.size() < 2) return std::nullopt;
    const auto high = hex_digit(two[0]), low = hex_digit(two[1]);
    if (!high || !low) return std::nullopt;
    // For "0d" this is 0 << 4 | 13, the byte 13.
    return static_cast<char>(*high << 4 | *low);
}

void check_size(const std::string& bytes) {
    if (bytes.size() > kMaxSerialInputBytes)
        throw BadValue("more than " + std::to_string(kMaxSerialInputBytes) + " bytes at once");
}

}  // namespace

std::string unescape_text(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) throw BadValue("a backslash at the end of the text");
        switch (text[i]) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        // There are no octal escapes: \012 gives a zero byte and then the characters 1 and 2.
        case '0': out += '\0'; break;
        case 'e': out += '\x1b'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'x': {
            const std::optional<char> byte = hex_pair(text.substr(i + 1));
            if (!byte) throw BadValue("\\x needs two hex digits (\\x0d)");
            out += *byte;
            // Passes the two digits; the loop's own ++i then steps to what follows. Exactly two
            // are taken, so \x0dA is the byte 0d and the letter A, where C would read the A as a
            // third digit.
            i += 2;
            break;
        }
        default:
            throw BadValue("unknown escape \\" + std::string(1, text[i]) +
                           " (escapes: \\r \\n \\t \\0 \\e \\\\ \\\" \\xHH)");
        }
    }
    check_size(out);
    return out;
}

std::string hex_bytes(std::span<const std::string_view> words) {
    if (words.empty()) throw BadValue("hex needs bytes (hex 0d 0a)");
    std::string out;
    for (const std::string_view word : words) {
        // With an even length, each substr below holds two characters: 0d0a gives 0d, then 0a.
        if (word.size() % 2 != 0) throw BadValue("\"" + std::string(word) + "\" is not hex bytes (0d, 0d0a)");
        for (std::size_t i = 0; i < word.size(); i += 2) {
            const std::optional<char> byte = hex_pair(word.substr(i, 2));
            if (!byte) throw BadValue("\"" + std::string(word) + "\" is not hex bytes (0d, 0d0a)");
            out += *byte;
        }
    }
    check_size(out);
    return out;
}

}  // namespace vboard::cli
