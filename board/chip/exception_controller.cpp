/*
 * Decides which system exception the core takes next, from a set of pending bits and a stack of
 * active exceptions. The caller asks next_to_take(), passes a nonzero answer to activate(), and
 * calls deactivate() on return. An exception can be pending and active at once, since the two are
 * kept apart.
 */
#include "chip/exception_controller.h"

#include <algorithm>
#include <utility>

#include "chip/scb_model.h"

namespace vboard {

namespace {
constexpr int kThreadPriority = 256;  // below every configurable level
}

ExceptionController::ExceptionController(SystemControlBlock& scb) : scb_(scb) {
    scb.set_handler_state(this);
}

bool ExceptionController::is_active(unsigned exception) const {
    return std::find(active_.begin(), active_.end(), exception) != active_.end();
}

std::uint32_t ExceptionController::shcsr_state() const {
    // SHCSR: the ...ACT bits, then the ...PENDED bits.
    constexpr std::pair<unsigned, unsigned> kActive[] = {
        {kMemManage, 0}, {kBusFault, 1}, {kUsageFault, 3}, {kSvCall, 7},
        {kDebugMonitor, 8}, {kPendSv, 10}, {kSysTick, 11}};
    constexpr std::pair<unsigned, unsigned> kPended[] = {
        {kUsageFault, 12}, {kMemManage, 13}, {kBusFault, 14}, {kSvCall, 15}};
    std::uint32_t bits = 0;
    for (auto [e, bit] : kActive)
        if (is_active(e)) bits |= 1u << bit;
    for (auto [e, bit] : kPended)
        if (pending_.test(e)) bits |= 1u << bit;
    return bits;
}

int ExceptionController::priority(unsigned exception) const {
    switch (exception) {
        case kReset: return -3;
        case kNmi: return -2;
        case kHardFault: return -1;
        default: return scb_.priority(exception);
    }
}

int ExceptionController::execution_priority(bool primask) const {
    int p = kThreadPriority;
    // Takes the minimum over the whole stack, not just its top, so an outer handler's more urgent
    // priority still counts.
    for (unsigned e : active_) p = std::min(p, priority(e));
    if (primask) p = std::min(p, 0);
    return p;
}

unsigned ExceptionController::next_to_take(bool primask) const {
    if (pending_.none()) return 0;
    const int current = execution_priority(primask);
    unsigned best = 0;
    int best_priority = current;
    // Runs in ascending order with a strict comparison, so the lowest number wins a tie: with
    // SVCall (11) and PendSV (14) both pending at priority 0 in thread mode, SVCall is taken.
    // Reset is not considered.
    for (unsigned e = kNmi; e < kFirstInterrupt; ++e) {
        if (!pending_.test(e)) continue;
        const int p = priority(e);
        // NMI and HardFault ignore PRIMASK; the rest were already bounded by it.
        if (p < best_priority) {
            best = e;
            best_priority = p;
        }
    }
    return best;
}

// Does not check priorities. Passing 0 would push an entry that active() could not tell from no
// exception.
void ExceptionController::activate(unsigned exception) {
    pending_.reset(exception);
    active_.push_back(exception);
}

void ExceptionController::deactivate() {
    // A return with nothing active is ignored.
    if (!active_.empty()) active_.pop_back();
}

void ExceptionController::reset() {
    pending_.reset();
    active_.clear();
}

}  // namespace vboard
