// Addresses and register values as people read them: 0x%08x.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vboard {

inline std::string hex(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%08llx", static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace vboard
