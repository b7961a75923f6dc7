/*
 * Keeps a fixed table of the chip's peripheral address ranges and searches it by address or
 * against bus routes. Ranges can nest, as SysTick, NVIC, SCB and MPU do inside SCS, so block_at()
 * scans the whole table and keeps the tightest match. modelled() compares one block with the
 * routes passed in, and nothing here changes after start-up.
 */
#include "chip/block_map.h"

#include <array>

namespace vboard {

namespace {

constexpr std::uint32_t kSlot = 0x4000;  // an APB or AHB peripheral's slot

constexpr std::array kBlocks = {
    ChipBlock{"GPIO", 0x2009'C000, kSlot},
    // APB0
    ChipBlock{"WDT", 0x4000'0000, kSlot},
    ChipBlock{"TIMER0", 0x4000'4000, kSlot},
    ChipBlock{"TIMER1", 0x4000'8000, kSlot},
    ChipBlock{"UART0", 0x4000'C000, kSlot},
    ChipBlock{"UART1", 0x4001'0000, kSlot},
    ChipBlock{"PWM1", 0x4001'8000, kSlot},
    ChipBlock{"I2C0", 0x4001'C000, kSlot},
    ChipBlock{"SPI", 0x4002'0000, kSlot},
    ChipBlock{"RTC", 0x4002'4000, kSlot},
    ChipBlock{"GPIOINT", 0x4002'8000, kSlot},
    ChipBlock{"PINCON", 0x4002'C000, kSlot},
    ChipBlock{"SSP1", 0x4003'0000, kSlot},
    ChipBlock{"ADC", 0x4003'4000, kSlot},
    ChipBlock{"CAN", 0x4003'8000, 5 * kSlot},
    ChipBlock{"I2C1", 0x4005'C000, kSlot},
    // APB1
    ChipBlock{"SSP0", 0x4008'8000, kSlot},
    ChipBlock{"DAC", 0x4008'C000, kSlot},
    ChipBlock{"TIMER2", 0x4009'0000, kSlot},
    ChipBlock{"TIMER3", 0x4009'4000, kSlot},
    ChipBlock{"UART2", 0x4009'8000, kSlot},
    ChipBlock{"UART3", 0x4009'C000, kSlot},
    ChipBlock{"I2C2", 0x400A'0000, kSlot},
    ChipBlock{"I2S", 0x400A'8000, kSlot},
    ChipBlock{"RIT", 0x400B'0000, kSlot},
    ChipBlock{"MCPWM", 0x400B'8000, kSlot},
    ChipBlock{"QEI", 0x400B'C000, kSlot},
    ChipBlock{"SC", 0x400F'C000, kSlot},
    // AHB
    ChipBlock{"ENET", 0x5000'0000, kSlot},
    ChipBlock{"GPDMA", 0x5000'4000, kSlot},
    ChipBlock{"USB", 0x5000'C000, kSlot},
    // The private peripheral bus
    ChipBlock{"ITM", 0xE000'0000, 0x1000},
    ChipBlock{"DWT", 0xE000'1000, 0x1000},
    ChipBlock{"FPB", 0xE000'2000, 0x1000},
    ChipBlock{"SCS", 0xE000'E000, 0x1000},
    ChipBlock{"SysTick", 0xE000'E010, 0x10},
    ChipBlock{"NVIC", 0xE000'E100, 0xE00},
    ChipBlock{"SCB", 0xE000'ED00, 0x90},
    ChipBlock{"MPU", 0xE000'ED90, 0x30},
    ChipBlock{"TPIU", 0xE004'0000, 0x1000},
    ChipBlock{"ETM", 0xE004'1000, 0x1000},
    ChipBlock{"ROM table", 0xE00F'F000, 0x1000},
};

}  // namespace

std::span<const ChipBlock> chip_blocks() { return kBlocks; }

const ChipBlock* block_at(std::uint32_t address) {
    const ChipBlock* found = nullptr;
    // The unsigned subtraction wraps for an address below the base, so one comparison checks both
    // ends. For 0xE000'ED94, SCS (offset 0xD94), NVIC (0xC94) and MPU (4) all match, and MPU wins
    // with size 0x30.
    for (const ChipBlock& b : kBlocks)
        if (address - b.base < b.size && (!found || b.size < found->size)) found = &b;
    return found;
}

bool modelled(const ChipBlock& block, std::span<const Bus::Route> routes) {
    // The first test puts the route's start inside the block. Only then is the room left after it
    // meaningful, and comparing sizes instead of end addresses cannot overflow. A route that
    // starts inside but runs past the end does not count.
    for (const Bus::Route& r : routes)
        if (r.base - block.base < block.size && r.size <= block.size - (r.base - block.base)) return true;
    return false;
}

}  // namespace vboard
