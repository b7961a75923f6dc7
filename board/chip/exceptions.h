// Exception numbers of the Cortex-M3 and the line by which a model pends one.
#pragma once

#include <cstdint>

namespace vboard {

enum Exception : unsigned {
    kReset = 1,
    kNmi = 2,
    kHardFault = 3,
    kMemManage = 4,
    kBusFault = 5,
    kUsageFault = 6,
    kSvCall = 11,
    kDebugMonitor = 12,
    kPendSv = 14,
    kSysTick = 15,
    kFirstInterrupt = 16,
};

class ExceptionLines {
public:
    virtual ~ExceptionLines() = default;
    virtual void set_pending(unsigned exception) = 0;
};

// SHCSR's view of the exceptions: its active and pended bits.
class SystemHandlerState {
public:
    virtual ~SystemHandlerState() = default;
    virtual std::uint32_t shcsr_state() const = 0;
};

}  // namespace vboard
