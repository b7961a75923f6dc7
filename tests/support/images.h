// Paths of the images the tests run, fixed by the build.
#pragma once

#include <string>
#include <string_view>

namespace vboard::testing {

inline std::string firmware_image() { return FIRMWARE_ELF; }

inline std::string test_image(std::string_view name) {
    return std::string(TEST_IMAGES_DIR) + "/" + std::string(name) + ".elf";
}

}  // namespace vboard::testing
