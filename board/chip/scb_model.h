// System control block SCB of the Cortex-M3 (0xE000ED00, window 0x90):
// CPUID, ICSR, VTOR, AIRCR, SCR, CCR, the system handler priority bytes
// SHPR1..3, SHCSR and the fault status and address registers.
//
// Follows the architecture for the LPC17xx's r2p0 core: CPUID 0x412FC230;
// five priority bits, so each priority byte keeps bits 7:3; the bytes of
// reserved exceptions read 0. SHP, CFSR and its parts take byte and halfword
// accesses (the firmware writes SHP[11] at 0xE000ED23 as one byte); the
// other registers answer 32-bit accesses only. AIRCR writes without VECTKEY
// 0x05FA are ignored. CFSR and HFSR bits clear by writing 1. CCR resets with
// STKALIGN set, as on r2p0.
//
// The board records its faults here (set_hfsr_forced, set_bus_fault,
// set_usage_fault) and asks for priorities, VTOR and the fault enables.
//
// AIRCR.SYSRESETREQ with VECTKEY raises a reset request for the chip to carry
// out (peripherals and core, not the RAM).
//
// Not modelled: ICSR (reads 0; pending and active state live in the board's
// exception controller), VECTRESET and VECTCLRACTIVE from AIRCR, sleep
// behaviour from SCR (stored only), the debug and auxiliary fault status
// registers (read 0).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "chip/diagnostics.h"
#include "chip/peripheral.h"

namespace vboard {

class SystemControlBlock : public Peripheral {
public:
    static constexpr std::uint32_t kCpuid = 0x412F'C230;

    // CFSR bits the board sets.
    static constexpr std::uint32_t kPreciseBusError = 1u << 9;        // BFSR.PRECISERR
    static constexpr std::uint32_t kBusFaultAddressValid = 1u << 15;  // BFSR.BFARVALID
    static constexpr std::uint32_t kUndefinedInstruction = 1u << 16;  // UFSR.UNDEFINSTR
    static constexpr std::uint32_t kInvalidState = 1u << 17;          // UFSR.INVSTATE
    static constexpr std::uint32_t kDivideByZero = 1u << 25;          // UFSR.DIVBYZERO

    explicit SystemControlBlock(Diagnostics& diag) : diag_(diag) { reset(); }

    std::string_view name() const override { return "scb"; }
    std::optional<std::uint32_t> read(std::uint32_t offset, unsigned width) override;
    bool write(std::uint32_t offset, unsigned width, std::uint32_t value) override;
    void reset() override;

    // Priority of a configurable system exception, 4 (MemManage) to 15 (SysTick).
    std::uint8_t priority(unsigned exception) const;
    std::uint32_t vtor() const { return vtor_; }
    unsigned prigroup() const { return (aircr_ >> 8) & 7; }
    std::uint32_t ccr() const { return ccr_; }
    // Whether MemManage, BusFault or UsageFault is enabled in SHCSR; a
    // disabled one escalates to HardFault.
    bool fault_enabled(unsigned exception) const;

    void set_hfsr_forced() { hfsr_ |= kHfsrForced; }
    void set_bus_fault(std::uint32_t address);
    void set_usage_fault(std::uint32_t cfsr_bits) { cfsr_ |= cfsr_bits; }

private:
    static constexpr std::uint32_t kHfsrForced = 1u << 30;

    void unimplemented(const std::string& what) const;
    void guest_error(const std::string& what) const;

    Diagnostics& diag_;
    // Reset values in reset().
    std::uint32_t vtor_;
    std::uint32_t aircr_;
    std::uint32_t scr_;
    std::uint32_t ccr_;
    std::array<std::uint8_t, 12> shp_;  // exceptions 4..15
    std::uint32_t shcsr_;
    std::uint32_t cfsr_;
    std::uint32_t hfsr_;
    std::uint32_t mmfar_;
    std::uint32_t bfar_;
};

}  // namespace vboard
