/*
 * Does one blocking read per call; after a read that brings no bytes, later calls return empty at
 * once without reading again.
 */
#include "vboard/input/standard_input.h"

#include <unistd.h>

namespace vboard::cli {

std::string read_standard_input(std::size_t max) {
    static bool ended = false;
    if (ended || max == 0) return {};
    std::string bytes(max, '\0');
    const ssize_t n = ::read(STDIN_FILENO, bytes.data(), max);
    if (n <= 0) {
        ended = true;
        return {};
    }
    bytes.resize(static_cast<std::size_t>(n));
    return bytes;
}

}  // namespace vboard::cli
