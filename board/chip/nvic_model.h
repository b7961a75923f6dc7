// Nested vectored interrupt controller NVIC of the Cortex-M3 for the
// LPC1768's 35 external interrupts. Its window is the system control space
// from 0xE000E000 (size 0xF04); SysTick's and the SCB's registers inside it
// are theirs (the bus routes an access to the smallest window that holds it).
//
// Follows the chip (Armv7-M, LPC17xx): ICTR (0x004) reads 1 (two words of
// interrupt bits); ISER (0x100) and ICER (0x180) set and clear the enables,
// ISPR (0x200) and ICPR (0x280) the pending bits, each reading the bits it
// sets or clears; IABR (0x300) reads the active bits; IPR (0x400) holds a
// byte a interrupt, five bits implemented (7:3; 2:0 read 0), by byte,
// halfword or word; STIR (0xF00) pends the interrupt it is written with. The
// bits of IRQ 35 to 63 read 0 and ignore writes; the words past them (ISER2
// and on) and the space between the registers answer nothing, and the bus
// reports them as it does any other (a bus fault under --strict). Pending and
// active state is the exception controller's (it decides what the core
// takes); enables and priorities are kept here.
//
// Modelling choices: a peripheral raises its interrupt through a line, a
// level the chip passes on from the model's Signal::Kind::Interrupt (the one
// mechanism: a model never sees the NVIC). A line that goes high pends its
// interrupt; one still high when its handler returns pends it again. The MPU
// registers (0xD90 to 0xDBB) are answered here only to say that the MPU is
// not modelled: MPU_TYPE reads 0 (no regions), as on a core without one,
// the rest read 0 and ignore writes, each with a warning. The check that
// unprivileged code reaches only STIR, and that under CCR.USERSETMPEND, is
// the core's (it knows the privilege).
//
// Not modelled: the MPU itself, the interrupts' levels across a system reset
// (every line is low again after one: the peripherals reset too).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "chip/diagnostics.h"
#include "chip/exceptions.h"
#include "chip/peripheral.h"

namespace vboard {

class ExceptionController;

class Nvic final : public Peripheral, public InterruptLines {
public:
    static constexpr std::uint32_t kBase = 0xE000'E000;
    static constexpr std::uint32_t kWindowSize = 0xF04;
    static constexpr std::uint32_t kStir = 0xF00;  // its offset: unprivileged code may write it

    explicit Nvic(Diagnostics& diag) : diag_(diag) {}
    // Where pending and active state lives (the controller connects itself).
    void set_exceptions(ExceptionController* exceptions) { exceptions_ = exceptions; }

    std::string_view name() const override { return "nvic"; }
    std::optional<std::uint32_t> read(std::uint32_t offset, unsigned width) override;
    std::optional<std::uint32_t> peek(std::uint32_t offset) const override;
    bool peekable(std::uint32_t) const override { return true; }
    bool write(std::uint32_t offset, unsigned width, std::uint32_t value) override;
    void reset() override;
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;

    // A peripheral's interrupt line, IRQ 0 to 34, at its new level.
    void set_line(unsigned irq, bool level) override;
    bool line(unsigned irq) const { return irq < kInterrupts && lines_ >> irq & 1; }

    bool enabled(unsigned irq) const { return irq < kInterrupts && enabled_ >> irq & 1; }
    // The enabled interrupts as exception bits (bit 16 + IRQ).
    std::uint64_t enabled_exceptions() const { return enabled_ << kFirstInterrupt; }
    std::uint8_t priority(unsigned irq) const { return irq < kInterrupts ? priority_[irq] : 0; }

private:
    // Every field of the state, for save() and load().
    template <class Self>
    static auto state(Self& s);
    // The register at `offset` read `width` bytes wide, as read() and peek() see it.
    std::optional<std::uint32_t> read_lanes(std::uint32_t offset, unsigned width) const;
    // The bits of word `index` of ISER, ISPR, IABR: IRQ 32 x index and up.
    std::uint32_t word(std::uint64_t bits, unsigned index) const {
        return static_cast<std::uint32_t>(bits >> (32 * index));
    }
    std::uint64_t pending_bits() const;
    std::uint64_t active_bits() const;
    void unimplemented(const std::string& what) const;

    Diagnostics& diag_;
    ExceptionController* exceptions_ = nullptr;
    std::uint64_t enabled_ = 0;  // bit n: IRQ n
    std::uint64_t lines_ = 0;
    std::array<std::uint8_t, kInterrupts> priority_{};
};

}  // namespace vboard
