// Which exception the core takes next: the pending set, the active stack and
// the priorities (fixed for reset, NMI and HardFault, from the SCB's priority
// bytes for the configurable system exceptions). It also gives SHCSR its
// active and pended bits.
//
// Follows the Armv7-M rule that an exception preempts only when its priority
// is strictly higher (numerically lower) than the current execution priority,
// and that PRIMASK raises the execution priority to 0. Peripheral interrupts
// are not modelled: this board's firmware enables none, so the interrupt
// controller's enable and priority registers are absent and interrupts never
// pend.
#pragma once

#include <bitset>
#include <vector>

#include "chip/exceptions.h"

namespace vboard {

class SystemControlBlock;

class ExceptionController : public ExceptionLines, public SystemHandlerState {
public:
    // Gives the SCB its SHCSR state bits.
    explicit ExceptionController(SystemControlBlock& scb);
    ExceptionController(const ExceptionController&) = delete;
    ExceptionController& operator=(const ExceptionController&) = delete;

    void set_pending(unsigned exception) override { pending_.set(exception); }
    bool is_pending(unsigned exception) const { return pending_.test(exception); }
    bool any_pending() const { return pending_.any(); }
    void clear_pending(unsigned exception) { pending_.reset(exception); }

    // The highest-priority pending exception allowed to preempt now, or 0.
    unsigned next_to_take(bool primask) const;

    void activate(unsigned exception);  // taken: no longer pending, now active
    void deactivate();                  // returned from the innermost one
    unsigned active() const { return active_.empty() ? 0 : active_.back(); }
    bool is_active(unsigned exception) const;
    std::size_t depth() const { return active_.size(); }

    int priority(unsigned exception) const;
    int execution_priority(bool primask) const;
    void reset();

    std::uint32_t shcsr_state() const override;

private:
    const SystemControlBlock& scb_;
    std::bitset<kFirstInterrupt> pending_;
    std::vector<unsigned> active_;
};

}  // namespace vboard
