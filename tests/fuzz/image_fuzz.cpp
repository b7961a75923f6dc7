// Fuzz target: the image loader (ELF, raw binary, Intel hex, told apart by
// content), on any bytes as the image file. A load either gives an image or
// ends in a LoadError; nothing else may happen.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "image/image.h"

namespace {

// One in-memory file for the whole run, reached by a path as the loader wants.
int memory_file() {
    static const int fd = [] {
        const int f = memfd_create("image_fuzz", 0);
        if (f < 0) std::abort();
        return f;
    }();
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = memory_file();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    try {
        vboard::Image image = vboard::Image::read("/proc/self/fd/" + std::to_string(fd));
        image.boot_checksum();
        image.write_boot_checksum();
        image.symbols().describe(0);
    } catch (const vboard::LoadError&) {
    }
    return 0;
}
