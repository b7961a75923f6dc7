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
// The fault model records its faults here (record_fault) and asks for
// priorities, VTOR and the fault enables. ICSR and SHCSR's active and pended
// bits are the exception controller's state, read through `handler_state`,
// and ICSR's writes (NMIPENDSET, PENDSVSET/CLR, PENDSTSET/CLR) go to it;
// software writes to SHCSR's state bits are not modelled (a write that would
// change them is logged). SCR's SLEEPONEXIT and SEVONPEND are the core's and
// the controller's to follow (sleep_on_exit(), sevonpend()); SLEEPDEEP is
// kept, and the core sleeps as in sleep mode (a warning says so).
//
// AIRCR.SYSRESETREQ with VECTKEY raises a reset request for the chip to carry
// out (peripherals and core, not the RAM). A CCR write that changes
// UNALIGN_TRP or DIV_0_TRP raises CoreTraps: the core decides by them which
// instructions it checks.
//
// Not modelled: VECTRESET and VECTCLRACTIVE from AIRCR, deep sleep (the
// clocks that stop in it), the debug and auxiliary fault status registers
// (read 0).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "chip/diagnostics.h"
#include "chip/exceptions.h"
#include "chip/peripheral.h"

namespace vboard {

class SystemControlBlock : public Peripheral {
public:
    static constexpr std::uint32_t kCpuid = 0x412F'C230;

    explicit SystemControlBlock(Diagnostics& diag) : diag_(diag) { reset(); }

    std::string_view name() const override { return "scb"; }
    std::optional<std::uint32_t> read(std::uint32_t offset, unsigned width) override;
    std::optional<std::uint32_t> peek(std::uint32_t offset) const override;
    bool peekable(std::uint32_t) const override { return true; }
    bool write(std::uint32_t offset, unsigned width, std::uint32_t value) override;
    void reset() override;
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;

    // Priority of a configurable system exception, 4 (MemManage) to 15 (SysTick).
    std::uint8_t priority(unsigned exception) const;
    std::uint32_t vtor() const { return vtor_; }
    unsigned prigroup() const { return (aircr_ >> 8) & 7; }
    std::uint32_t ccr() const { return ccr_; }
    // Whether MemManage, BusFault or UsageFault is enabled in SHCSR; a
    // disabled one escalates to HardFault.
    bool fault_enabled(unsigned exception) const;

    // SCR.SLEEPONEXIT and SCR.SEVONPEND.
    bool sleep_on_exit() const { return scr_ & (1u << 1); }
    bool sevonpend() const { return scr_ & (1u << 4); }

    // CCR.UNALIGN_TRP and CCR.DIV_0_TRP.
    bool unaligned_trap() const { return ccr_ & (1u << 3); }
    bool divide_by_zero_trap() const { return ccr_ & (1u << 4); }

    // Sets CFSR and HFSR bits; BFAR and MMFAR when given.
    void record_fault(std::uint32_t cfsr_bits, std::uint32_t hfsr_bits,
                      std::optional<std::uint32_t> bfar, std::optional<std::uint32_t> mmfar);
    // Where SHCSR's active and pended bits (all but the enables) come from.
    void set_handler_state(SystemHandlerState* state) { handler_state_ = state; }

private:
    // Every field of the state, for save() and load().
    template <class Self>
    static auto state(Self& s);
    // The register at `offset` read `width` bytes wide, as read() and peek() see it.
    std::optional<std::uint32_t> read_lanes(std::uint32_t offset, unsigned width) const;
    std::uint32_t shcsr() const;

    void unimplemented(const std::string& what) const;
    void guest_error(const std::string& what) const;

    Diagnostics& diag_;
    SystemHandlerState* handler_state_ = nullptr;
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
