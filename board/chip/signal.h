// What a model tells the chip about a change of its own that other parts of
// the chip or the board depend on, as it happens: the chip forwards each
// signal to those it concerns instead of guessing from the address an access
// went to.
#pragma once

#include <cstdint>

namespace vboard {

class Peripheral;

// Why the chip reset: its reset pin (the board's reset input), the core's
// AIRCR.SYSRESETREQ, or the watchdog's time-out.
enum class ResetCause : std::uint8_t { External, SystemRequest, Watchdog };

struct Signal {
    enum class Kind : std::uint8_t {
        PinFunction,   // a pin's function or pull mode (PINSEL, PINMODE) changed
        PinLevel,      // pin `port`.`pin` is now at `level`, driven by the chip or not
        ClockRate,     // a clock others count in changed: core clock, PCLK divider, power
        NextEvent,     // the model's next event moved
        ResetRequest,  // a system reset is asked for, for `cause` (SYSRESETREQ, the watchdog)
        CoreTraps,     // CCR.UNALIGN_TRP or CCR.DIV_0_TRP changed: the core checks anew
        Interrupt,     // the model's interrupt line `irq` (0 to 34) is now at `level`
        PinDuty,       // a PWM output drives pin `port`.`pin` high for `duty` of each
                       // period (0 to 1), or no longer drives it (`driven` false)
    };
    Kind kind;
    std::uint8_t port = 0, pin = 0;
    std::uint8_t irq = 0;  // Interrupt
    bool level = false;   // PinLevel, Interrupt
    bool driven = false;  // PinLevel: a GPIO output drives it, not a pull; PinDuty
    ResetCause cause = ResetCause::SystemRequest;  // ResetRequest
    double duty = 0;      // PinDuty
};

// Where the models' interrupt lines end (the NVIC).
class InterruptLines {
public:
    // Line `irq` (0 to 34) at its new level.
    virtual void set_line(unsigned irq, bool level) = 0;

protected:
    ~InterruptLines() = default;
};

class SignalSink {
public:
    virtual void on_signal(Peripheral& from, const Signal& s) = 0;

    // NextEvent and Interrupt, the signals models raise on most accesses,
    // without the sink's own virtual call: a sink that keeps the models'
    // moved events as bits by slot names the word and its pending flag
    // (keep_next_events), and one that passes the lines on names where
    // (keep_interrupt_lines); the model then sets them itself. Without,
    // they come to on_signal too.
    std::uint32_t* moved_events() const { return moved_events_; }
    void next_event_moved(unsigned slot) {
        *moved_events_ |= 1u << slot;
        *pending_ = true;
    }
    InterruptLines* interrupt_lines() const { return lines_; }
    void interrupt_line(unsigned irq, bool level) {
        lines_->set_line(irq, level);
        *pending_ = true;
    }

protected:
    ~SignalSink() = default;
    void keep_next_events(std::uint32_t& moved, bool& pending) {
        moved_events_ = &moved;
        pending_ = &pending;
    }
    // After keep_next_events, whose pending flag it sets too.
    void keep_interrupt_lines(InterruptLines& lines) { lines_ = &lines; }

private:
    std::uint32_t* moved_events_ = nullptr;
    bool* pending_ = nullptr;
    InterruptLines* lines_ = nullptr;
};

}  // namespace vboard
