// The SHA-256 of an image file, for the report to say which build of the
// firmware a scenario ran on (nettle, Debian's nettle-dev).
#pragma once

#include <string>

namespace vboard::cli {

// 64 lower-case hex digits. Throws LoadError for a file that cannot be read.
std::string image_sha256(const std::string& path);

}  // namespace vboard::cli
