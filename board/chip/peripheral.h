// What every peripheral model offers the bus: register access by offset within
// its window, and its own sense of time through the shared clock.
//
// A model never sees the CPU engine. The bus hands it offsets relative to its
// base and the access width (1, 2 or 4 bytes); the model answers from its
// state brought up to the clock's present time. Where no register answers an
// access, `read` returns nothing and `write` false, and the bus reports it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "chip/clock.h"

namespace vboard {

class Peripheral {
public:
    virtual ~Peripheral() = default;

    virtual std::string_view name() const = 0;

    virtual std::optional<std::uint32_t> read(std::uint32_t offset, unsigned width) = 0;
    virtual bool write(std::uint32_t offset, unsigned width, std::uint32_t value) = 0;

    // The earliest cycle at which the model acts by itself (a frame ends, a
    // conversion completes, the counter wraps); kNever when nothing is due.
    virtual Cycles next_event() const { return kNever; }
    // Brings the model's state up to the clock's present time, delivering
    // whatever fell due on the way (bytes to their sink, pending exceptions).
    virtual void sync() {}
};

}  // namespace vboard
