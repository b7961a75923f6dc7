// The core's data watchpoints: the four comparators of the debug unit (DWT),
// each watching a range of RAM for writes, reads or both.
//
// Where this differs from the chip: a comparator there matches a naturally
// aligned power-of-two region (its MASK), so a debugger rounds a range up;
// here it matches the range asked for, byte for byte, which is what the
// debugger wanted. The chip's debug event comes a little after the access;
// here the core stops right after the instruction that made it (see Cpu).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vboard {

enum class WatchKind { Write, Read, Access };

struct Watchpoint {
    std::uint32_t address;
    std::uint32_t length;
    WatchKind kind;
    bool operator==(const Watchpoint&) const = default;
};

struct WatchHit {
    WatchKind kind;         // of the watchpoint that matched
    std::uint32_t address;  // the first byte of the access inside its range
};

class Watchpoints {
public:
    static constexpr std::size_t kComparators = 4;

    // False when all comparators are in use or the range is empty or wraps.
    bool add(const Watchpoint& w);
    // False when no comparator holds `w`.
    bool remove(const Watchpoint& w);
    void clear() { set_.clear(); }
    bool empty() const { return set_.empty(); }
    std::size_t size() const { return set_.size(); }

    // The first comparator that an access of `size` bytes at `address` meets.
    std::optional<WatchHit> match(std::uint32_t address, unsigned size, bool write) const;

private:
    std::vector<Watchpoint> set_;
};

}  // namespace vboard
