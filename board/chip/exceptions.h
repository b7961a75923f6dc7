// Exception numbers of the Cortex-M3 and the LPC1768's interrupts, the masks
// that raise the execution priority, and the line by which a model pends an
// exception.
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

// The LPC1768's external interrupts, IRQ 0 (WDT) to 34 (CAN activity):
// exception 16 + IRQ.
inline constexpr unsigned kInterrupts = 35;
inline constexpr unsigned kExceptions = kFirstInterrupt + kInterrupts;

// The core's mask registers as the execution priority sees them.
struct Masks {
    bool primask = false;       // raises the execution priority to 0
    bool faultmask = false;     // to -1
    std::uint8_t basepri = 0;   // to BASEPRI's group priority, when not 0
};

class ExceptionLines {
public:
    virtual ~ExceptionLines() = default;
    virtual void set_pending(unsigned exception) = 0;
};

// What SCB's ICSR and SHCSR show of the exceptions, and ICSR's writes.
class SystemHandlerState {
public:
    virtual ~SystemHandlerState() = default;
    // SHCSR's active and pended bits.
    virtual std::uint32_t shcsr_state() const = 0;
    // ICSR as it reads: the pending bits, VECTPENDING, VECTACTIVE, RETTOBASE.
    virtual std::uint32_t icsr_state() const = 0;
    // An ICSR write: NMIPENDSET, PENDSVSET/CLR, PENDSTSET/CLR.
    virtual void icsr_write(std::uint32_t value) = 0;
};

}  // namespace vboard
