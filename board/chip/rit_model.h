// Repetitive interrupt timer RIT of the LPC17xx (0x400B0000, window 0x4000):
// RICOMPVAL, RIMASK, RICTRL, RICOUNTER. Raises its interrupt line (IRQ 29)
// while RICTRL.RITINT is set.
//
// Follows the chip: RICOUNTER counts the RIT's PCLK while RITEN is 1; when
// it takes a value equal to RICOMPVAL in every bit RIMASK leaves 0, RITINT is
// set (cleared by writing it 1), and with RITENCLR the counter goes back to
// 0 on the next PCLK, so a period is RICOMPVAL + 1 clocks. Reset: RICOMPVAL
// 0xFFFFFFFF, RIMASK 0, RICTRL 0xC (RITENBR, RITEN), RICOUNTER 0. The block
// counts only while powered (PCONP bit 16, 0 at reset); unpowered it reads 0
// and ignores writes, with a warning.
//
// Modelling choices: the counter is computed from the clock, never ticked;
// next_event() is the clock at which a clear RITINT would be set. A change of
// PCLKSEL or PCONP applies from the RIT's last access. RITENBR is stored:
// while a debugger holds the core, virtual time, and so the counter, stands
// still whatever it says.
//
// Not modelled: nothing else of the block. Registers answer 32-bit accesses
// only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "chip/clock.h"
#include "chip/diagnostics.h"
#include "chip/peripheral.h"
#include "chip/sc_model.h"

namespace vboard {

class Rit : public Peripheral {
public:
    static constexpr unsigned kIrq = 29;

    Rit(Clock& clock, Diagnostics& diag, const SystemControl& sc);

    std::string_view name() const override { return "rit"; }
    std::optional<std::uint32_t> read(std::uint32_t offset, unsigned width) override;
    bool write(std::uint32_t offset, unsigned width, std::uint32_t value) override;
    std::optional<std::uint32_t> peek(std::uint32_t offset) const override;
    bool peekable(std::uint32_t) const override { return true; }
    Cycles next_event() const override;
    void sync() override;
    void reset() override;
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;

private:
    // Every field of the state, for save() and load().
    template <class Self>
    static auto state(Self& s);

    bool powered() const { return sc_.powered(SystemControl::kPconpRit); }
    bool counting() const;
    std::uint64_t divider() const { return sc_.pclk_divider(SystemControl::kPclkRit); }
    // The smallest value from `low` on that matches RICOMPVAL under RIMASK.
    std::optional<std::uint32_t> match_from(std::uint64_t low) const;
    bool matches(std::uint32_t value) const;
    // PCLKs from the counter at `value` to the next one that takes a matching value.
    std::uint64_t clocks_to_match(std::uint32_t value) const;
    std::uint32_t counter_after(std::uint64_t clocks) const;
    void update_line();
    void guest_error(const std::string& what) const;

    Clock& clock_;
    Diagnostics& diag_;
    const SystemControl& sc_;

    // Reset values in reset().
    std::uint32_t compare_, mask_, ctrl_, counter_;
    Cycles synced_at_;
    bool line_ = false;
};

}  // namespace vboard
