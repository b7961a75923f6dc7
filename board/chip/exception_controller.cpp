#include "chip/exception_controller.h"

#include <algorithm>

#include "chip/scb_model.h"

namespace vboard {

namespace {
constexpr int kThreadPriority = 256;  // below every configurable level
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
    for (unsigned e : active_) p = std::min(p, priority(e));
    if (primask) p = std::min(p, 0);
    return p;
}

unsigned ExceptionController::next_to_take(bool primask) const {
    if (pending_.none()) return 0;
    const int current = execution_priority(primask);
    unsigned best = 0;
    int best_priority = current;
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

void ExceptionController::activate(unsigned exception) {
    pending_.reset(exception);
    active_.push_back(exception);
}

void ExceptionController::deactivate() {
    if (!active_.empty()) active_.pop_back();
}

void ExceptionController::reset() {
    pending_.reset();
    active_.clear();
}

}  // namespace vboard
