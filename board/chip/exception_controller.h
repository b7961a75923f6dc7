// Which exception the core takes next: the pending set and the active stack of
// every exception, the priorities (fixed for reset, NMI and HardFault, the
// SCB's priority bytes for the configurable system exceptions, the NVIC's for
// the interrupts), PRIGROUP's split of each into group priority and
// subpriority, and the execution priority the masks raise. It gives SCB's
// ICSR and SHCSR their state bits and takes ICSR's pending writes.
//
// Follows the chip (Armv7-M):
// - an exception preempts only when its group priority is higher
//   (numerically lower) than the execution priority; that is the lowest of
//   the active exceptions' group priorities, BASEPRI's group priority when it
//   is not 0, 0 under PRIMASK and -1 under FAULTMASK; thread mode alone is
//   below every priority;
// - among those pending, the one with the lowest priority value (group, then
//   subpriority) goes first, and among equals the lowest exception number;
// - an interrupt counts as pending for the core only while the NVIC enables
//   it; a disabled one stays pending;
// - entry clears an exception's pending bit; a return from an interrupt whose
//   line is still asserted pends it again (a level-sensitive line);
// - with SCR.SEVONPEND, an exception that becomes pending sets the core's
//   event register (pend_event()).
//
// Modelling choices:
// - ICSR.VECTPENDING shows the highest-priority pending enabled exception
//   whatever the masks (the controller does not see the core's registers);
//   ISRPENDING shows any pending interrupt, enabled or not; RETTOBASE reads
//   1 when exactly one exception is active and 0 otherwise (in thread mode
//   the architecture leaves it UNKNOWN).
//
// Not modelled: late arrival (an exception that comes during another's
// stacking is taken after it, not in its place), VECTRESET and VECTCLRACTIVE.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "chip/exceptions.h"
#include "chip/state.h"

namespace vboard {

class Nvic;
class SystemControlBlock;

class ExceptionController : public ExceptionLines, public SystemHandlerState {
public:
    // Gives the SCB its ICSR and SHCSR state, and the NVIC its pending and
    // active bits.
    ExceptionController(SystemControlBlock& scb, Nvic& nvic);
    ExceptionController(const ExceptionController&) = delete;
    ExceptionController& operator=(const ExceptionController&) = delete;

    void set_pending(unsigned exception) override;
    void clear_pending(unsigned exception) { pending_ &= ~bit(exception); }
    bool is_pending(unsigned exception) const { return pending_ & bit(exception); }
    // Something pending the core could take at some execution priority (an
    // interrupt only while enabled).
    bool any_pending() const { return pending_ != 0 && (pending_ & takeable()) != 0; }

    // The highest-priority pending exception allowed to preempt now, or 0.
    unsigned next_to_take(const Masks& masks) const;
    // The same with PRIMASK clear: what wakes a WFI.
    unsigned would_wake(const Masks& masks) const;

    void activate(unsigned exception);  // taken: no longer pending, now active
    void deactivate();                  // returned from the innermost one
    unsigned active() const { return active_.empty() ? 0 : active_.back(); }
    bool is_active(unsigned exception) const;
    // The fault handler (HardFault, MemManage, BusFault, UsageFault) entered
    // last and not yet returned from, whatever runs above it; 0 for none.
    unsigned innermost_active_fault() const;
    std::size_t depth() const { return active_.size(); }

    // The priority as configured (-3, -2, -1 for reset, NMI and HardFault),
    // and its group priority under PRIGROUP.
    int priority(unsigned exception) const;
    int group_priority(int priority) const;
    int execution_priority(const Masks& masks) const;
    void reset();

    // True once when an exception became pending under SCR.SEVONPEND since
    // the last call: the core's event register takes it.
    bool take_pend_event() { return std::exchange(pend_event_, false); }

    // What is pending and active, for a snapshot.
    void save(StateWriter& out) const { out(pending_, active_, pend_event_); }
    void load(StateReader& in) { in(pending_, active_, pend_event_); }

    std::uint32_t shcsr_state() const override;
    std::uint32_t icsr_state() const override;
    void icsr_write(std::uint32_t value) override;

private:
    static constexpr std::uint64_t bit(unsigned exception) { return std::uint64_t{1} << exception; }
    // The exceptions the core may take: every system exception, the
    // interrupts the NVIC enables.
    std::uint64_t takeable() const;
    // The pending exception of `pending` first in priority order, or 0.
    unsigned highest(std::uint64_t pending) const;

    const SystemControlBlock& scb_;
    const Nvic& nvic_;
    std::uint64_t pending_ = 0;
    std::vector<unsigned> active_;
    bool pend_event_ = false;
};

}  // namespace vboard
