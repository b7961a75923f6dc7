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
#include "chip/signal.h"
#include "chip/state.h"

namespace vboard {

class Peripheral {
public:
    virtual ~Peripheral() = default;

    virtual std::string_view name() const = 0;

    virtual std::optional<std::uint32_t> read(std::uint32_t offset, unsigned width) = 0;
    virtual bool write(std::uint32_t offset, unsigned width, std::uint32_t value) = 0;

    // For a debugger's eyes: the register word at `offset` (a multiple of 4)
    // as the firmware's read of it would give it after sync(), without that
    // read's side effects (no FIFO popped, no flag cleared, no warning); none
    // where no register is. Only where peekable() says so.
    virtual std::optional<std::uint32_t> peek(std::uint32_t /*offset*/) const { return std::nullopt; }
    // Whether peek() reads the register at `offset`: false in a model that has
    // no read without side effects.
    virtual bool peekable(std::uint32_t /*offset*/) const { return false; }

    // For the core's fast-forward of a poll loop: the cycle before which a
    // read of `offset` of `width` bytes gives what a read now gives, however
    // many times it is made, and changes nothing a later access, an
    // interrupt or a snapshot could see. Any cycle not after now: not so, or
    // not known. The default, so that a model is polled pass by pass until
    // it says otherwise.
    virtual Cycles read_steady_until(std::uint32_t /*offset*/, unsigned /*width*/) const { return 0; }

    // Back to the registers' reset values, as a system reset leaves them; the
    // clock goes on. What lies outside the chip (a voltage on an input, a
    // level driven onto a pin) stays.
    virtual void reset() = 0;

    // The model's whole state for a snapshot: its registers and what it has
    // under way (a frame on the line, a conversion, the counter). load()
    // takes back what save() wrote, into a model built the same way; it
    // raises no signal: the chip asks every model anew afterwards.
    virtual void save(StateWriter& out) const = 0;
    virtual void load(StateReader& in) = 0;

    // The earliest cycle at which the model acts by itself (a frame ends, a
    // conversion completes, the counter wraps); kNever when nothing is due.
    // A model raises Signal::Kind::NextEvent whenever this may have moved;
    // the chip asks again only then.
    virtual Cycles next_event() const { return kNever; }
    // Brings the model's state up to the clock's present time, delivering
    // whatever fell due on the way (bytes to their sink, pending exceptions).
    virtual void sync() {}

    // Where the model's signals go, and the model's place among the chip's;
    // without a sink (a model on its own, in a test) they go nowhere.
    void connect(SignalSink* sink, unsigned slot = 0) {
        signals_ = sink;
        slot_ = slot;
    }
    unsigned slot() const { return slot_; }

protected:
    void raise(const Signal& s) {
        if (!signals_) return;
        // Models raise constants: the test of the kind goes at compile time.
        if (s.kind == Signal::Kind::NextEvent && signals_->moved_events()) return signals_->next_event_moved(slot_);
        if (s.kind == Signal::Kind::Interrupt && signals_->interrupt_lines())
            return signals_->interrupt_line(s.irq, s.level);
        signals_->on_signal(*this, s);
    }

private:
    SignalSink* signals_ = nullptr;
    unsigned slot_ = 0;
};

}  // namespace vboard
