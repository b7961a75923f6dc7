/*
 * Decides which exception runs next from a 64-bit pending set and a stack of active exceptions,
 * both indexed by exception number. An exception enters through set_pending(), is offered by
 * next_to_take() if it beats the current execution priority, moves to the stack in activate() and
 * leaves in deactivate(). Priorities and interrupt enables are read from the SCB and NVIC at each
 * query, so changes there take effect at once. The core's mask registers are passed in by the
 * caller.
 */
#include "chip/exception_controller.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "chip/nvic_model.h"
#include "chip/scb_model.h"

namespace vboard {

namespace {

// One above the largest 8-bit priority, so even an exception at 255 can win in highest().
constexpr int kThreadPriority = 256;  // below every configurable level
constexpr std::uint8_t kPriorityBits = 0xF8;
// Every system exception the core can have pending (the reserved numbers
// never are), as exception bits.
constexpr std::uint64_t kSystemExceptions = 0xFFFC;

// ICSR.
constexpr std::uint32_t kNmiPendSet = 1u << 31;
constexpr std::uint32_t kPendSvSet = 1u << 28;
constexpr std::uint32_t kPendSvClr = 1u << 27;
constexpr std::uint32_t kPendStSet = 1u << 26;
constexpr std::uint32_t kPendStClr = 1u << 25;
constexpr std::uint32_t kIsrPending = 1u << 22;
constexpr unsigned kVectPendingShift = 12;
constexpr std::uint32_t kRetToBase = 1u << 11;

}  // namespace

ExceptionController::ExceptionController(SystemControlBlock& scb, Nvic& nvic)
    : scb_(scb), nvic_(nvic) {
    // Both blocks keep a link back to this object, which is why it cannot be copied.
    scb.set_handler_state(this);
    nvic.set_exceptions(this);
}

void ExceptionController::set_pending(unsigned exception) {
    // Only the change from not pending to pending raises the event; pending an exception again
    // does not.
    if (!(pending_ & bit(exception)) && scb_.sevonpend()) pend_event_ = true;
    pending_ |= bit(exception);
}

std::uint64_t ExceptionController::takeable() const {
    return kSystemExceptions | nvic_.enabled_exceptions();
}

bool ExceptionController::is_active(unsigned exception) const {
    return std::find(active_.begin(), active_.end(), exception) != active_.end();
}

unsigned ExceptionController::innermost_active_fault() const {
    // Searches from the top of the stack down, so a fault handler is found even when an interrupt
    // has preempted it.
    const auto fault = std::find_if(active_.rbegin(), active_.rend(),
                                    [](unsigned e) { return e >= kHardFault && e <= kUsageFault; });
    return fault == active_.rend() ? 0 : *fault;
}

std::uint32_t ExceptionController::shcsr_state() const {
    // SHCSR: the ...ACT bits, then the ...PENDED bits.
    constexpr std::pair<unsigned, unsigned> kActive[] = {
        {kMemManage, 0}, {kBusFault, 1}, {kUsageFault, 3}, {kSvCall, 7},
        {kDebugMonitor, 8}, {kPendSv, 10}, {kSysTick, 11}};
    // PendSV and SysTick are absent here because their pending state is shown in icsr_state().
    constexpr std::pair<unsigned, unsigned> kPended[] = {
        {kUsageFault, 12}, {kMemManage, 13}, {kBusFault, 14}, {kSvCall, 15}};
    std::uint32_t bits = 0;
    for (auto [e, bit] : kActive)
        if (is_active(e)) bits |= 1u << bit;
    for (auto [e, bit] : kPended)
        if (is_pending(e)) bits |= 1u << bit;
    return bits;
}

std::uint32_t ExceptionController::icsr_state() const {
    std::uint32_t v = 0;
    if (is_pending(kNmi)) v |= kNmiPendSet;
    if (is_pending(kPendSv)) v |= kPendSvSet;
    if (is_pending(kSysTick)) v |= kPendStSet;
    // The shift drops the system exceptions, leaving only interrupts, enabled or not.
    if (pending_ >> kFirstInterrupt) v |= kIsrPending;
    v |= highest(pending_ & takeable()) << kVectPendingShift;
    if (active_.size() == 1) v |= kRetToBase;
    return v | active();
}

void ExceptionController::icsr_write(std::uint32_t value) {
    if (value & kNmiPendSet) set_pending(kNmi);
    if (value & kPendSvSet) set_pending(kPendSv);
    // Clearing comes after setting, so a value with both bits set leaves the exception not
    // pending.
    if (value & kPendSvClr) clear_pending(kPendSv);
    if (value & kPendStSet) set_pending(kSysTick);
    if (value & kPendStClr) clear_pending(kSysTick);
}

int ExceptionController::priority(unsigned exception) const {
    switch (exception) {
        case kReset: return -3;
        case kNmi: return -2;
        case kHardFault: return -1;
        default:
            return exception >= kFirstInterrupt ? nvic_.priority(exception - kFirstInterrupt)
                                                : scb_.priority(exception);
    }
}

int ExceptionController::group_priority(int priority) const {
    // The fixed negative priorities have no subpriority, and masking them would turn them into
    // positive values.
    if (priority < 0) return priority;
    // PRIGROUP g: bits 7:g+1 are the group priority, g:0 the subpriority.
    const unsigned group_mask = (0xFFu << (scb_.prigroup() + 1)) & 0xFF;
    // With PRIGROUP 4 the mask is 0xE0, so priority 0x58 belongs to group 0x40. With PRIGROUP 7
    // the mask is 0, and every configurable priority falls into group 0.
    return priority & static_cast<int>(group_mask);
}

int ExceptionController::execution_priority(const Masks& masks) const {
    int p = kThreadPriority;
    // Every active exception counts, not just the innermost, because priorities can be rewritten
    // while handlers are active and an outer one may then hold the lowest value.
    for (unsigned e : active_) p = std::min(p, group_priority(priority(e)));
    // BASEPRI is tested after its low three bits are dropped, so a value such as 0x07 masks
    // nothing.
    if (masks.basepri & kPriorityBits) p = std::min(p, group_priority(masks.basepri & kPriorityBits));
    if (masks.primask) p = std::min(p, 0);
    if (masks.faultmask) p = std::min(p, -1);
    return p;
}

// Compares full priorities, subpriority included, and returns 0 for an empty set. Each pass clears
// the lowest set bit.
unsigned ExceptionController::highest(std::uint64_t pending) const {
    unsigned best = 0;
    int best_priority = kThreadPriority;
    // In number order, so that the first of equals stays.
    for (; pending; pending &= pending - 1) {
        const auto e = static_cast<unsigned>(std::countr_zero(pending));
        const int p = priority(e);
        if (p < best_priority) {
            best = e;
            best_priority = p;
        }
    }
    return best;
}

unsigned ExceptionController::next_to_take(const Masks& masks) const {
    const std::uint64_t candidates = pending_ & takeable();
    if (!candidates) return 0;
    const unsigned e = highest(candidates);
    // Subpriority picks among the pending but cannot preempt. Under PRIGROUP 4, a pending 0x40
    // waits for an active 0x58 since both are in group 0x40.
    return e && group_priority(priority(e)) < execution_priority(masks) ? e : 0;
}

unsigned ExceptionController::would_wake(const Masks& masks) const {
    Masks unmasked = masks;
    // BASEPRI and FAULTMASK stay in force, so an exception they block does not wake the core.
    unmasked.primask = false;
    return next_to_take(unmasked);
}

void ExceptionController::activate(unsigned exception) {
    pending_ &= ~bit(exception);
    active_.push_back(exception);
}

void ExceptionController::deactivate() {
    if (active_.empty()) return;
    // The number is taken before the pop because the line check below still needs it. Returning
    // with nothing active does nothing.
    const unsigned e = active_.back();
    active_.pop_back();
    // A level-sensitive line still asserted pends its interrupt again.
    if (e >= kFirstInterrupt && nvic_.line(e - kFirstInterrupt)) set_pending(e);
}

// Lines still asserted are not sampled here, so nothing is pending until set_pending() is called
// again.
void ExceptionController::reset() {
    pending_ = 0;
    active_.clear();
    pend_event_ = false;
}

}  // namespace vboard
