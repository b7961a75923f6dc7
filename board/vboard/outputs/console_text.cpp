/*
 * Converts a stream of GB2312 to UTF-8 through one iconv descriptor. feed() joins new bytes to
 * those left over and converts all it can; an unfinished character stays in pending_ until the
 * next feed(), or until finish() replaces it and resets the converter.
 */
#include "vboard/outputs/console_text.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vboard::cli {

namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
}

ConsoleText::ConsoleText() : converter_(iconv_open("UTF-8", "GB2312")) {
    if (converter_ == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error(std::string("cannot convert GB2312 to UTF-8: ") + std::strerror(errno));
}

ConsoleText::~ConsoleText() { iconv_close(converter_); }

std::string ConsoleText::feed(std::string_view bytes) {
    pending_.append(bytes);
    std::string out;
    char* in = pending_.data();
    std::size_t in_left = pending_.size();
    char buffer[256];
    while (in_left > 0) {
        char* to = buffer;
        std::size_t to_left = sizeof buffer;
        const std::size_t result = iconv(converter_, &in, &in_left, &to, &to_left);
        const int error = result == static_cast<std::size_t>(-1) ? errno : 0;
        out.append(buffer, static_cast<std::size_t>(to - buffer));
        // Only the 256-byte buffer is full: iconv has moved in forward, so the loop carries on
        // from there.
        if (error == E2BIG) continue;
        if (error == EINVAL) break;  // a lead byte at the end: keep it for the next call
        if (error != 0) {  // EILSEQ: no character starts here
            out.append(kReplacement);
            // One byte is skipped, as the next may start a character.
            ++in;
            --in_left;
        }
    }
    pending_.erase(0, pending_.size() - in_left);
    std::erase(out, '\0');
    return out;
}

std::string ConsoleText::finish() {
    std::string out;
    if (!pending_.empty()) out.append(kReplacement);
    pending_.clear();
    iconv(converter_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    return out;
}

}  // namespace vboard::cli
