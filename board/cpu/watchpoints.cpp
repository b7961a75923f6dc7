/*
 * Keeps the watched ranges in the order they were added and compares an access with each in turn,
 * so the earliest match wins. Duplicates take a comparator each, and remove frees one at a time.
 */
#include "cpu/watchpoints.h"

#include <algorithm>

namespace vboard {

bool Watchpoints::add(const Watchpoint& w) {
    if (set_.size() >= kComparators || w.length == 0) return false;
    // Summed in 64 bits, so a range may end exactly at the top of the address space.
    if (std::uint64_t{w.address} + w.length > std::uint64_t{UINT32_MAX} + 1) return false;
    set_.push_back(w);
    return true;
}

bool Watchpoints::remove(const Watchpoint& w) {
    const auto it = std::find(set_.begin(), set_.end(), w);
    if (it == set_.end()) return false;
    set_.erase(it);
    return true;
}

std::optional<WatchHit> Watchpoints::match(std::uint32_t address, unsigned size, bool write) const {
    const std::uint64_t end = std::uint64_t{address} + size;
    for (const Watchpoint& w : set_) {
        const bool kind = w.kind == WatchKind::Access || (w.kind == WatchKind::Write) == write;
        if (!kind || end <= w.address || address >= std::uint64_t{w.address} + w.length) continue;
        return WatchHit{w.kind, std::max(address, w.address)};
    }
    return std::nullopt;
}

}  // namespace vboard
