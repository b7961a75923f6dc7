// The LPC1768's peripheral blocks by name and address range, modelled or not,
// so that an access the board does not answer can say which block it went to.
//
// Follows the chip's memory map: the APB0 and APB1 slots of 16 KiB each, the
// AHB peripherals, GPIO, and the Cortex-M3's private peripheral bus (the
// system control space with SysTick, the NVIC, the SCB and the MPU; ITM,
// DWT, FPB, TPIU, ETM and the ROM table around it). CAN's acceptance filter
// RAM, its registers, the central CAN registers and CAN1 and CAN2 are one
// block here, as are the GPIO interrupt registers with the rest of their slot.
//
// A block is modelled when a model's register window lies in it: the chip's
// bus routes say so, and this table never does, so it does not go stale when a
// model is added.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "chip/bus.h"

namespace vboard {

struct ChipBlock {
    std::string_view name;
    std::uint32_t base, size;
};

// Every peripheral block of the chip, lowest address first.
std::span<const ChipBlock> chip_blocks();

// The smallest block holding `address`; none in reserved space.
const ChipBlock* block_at(std::uint32_t address);

// Whether one of `routes` lies wholly within `block`.
bool modelled(const ChipBlock& block, std::span<const Bus::Route> routes);

}  // namespace vboard
