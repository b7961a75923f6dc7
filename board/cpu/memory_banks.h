// The chip's memories as host buffers of the board's own, which the engine
// maps: flash, the boot ROM and the two SRAMs (the local 32 KiB at
// 0x10000000 and the AHB 32 KiB at 0x2007C000); and which 1 KiB pages of the
// RAMs hold code the engine has translated. Flash and the boot ROM are the
// board's so that an image is loaded by a copy: the engine's own write to
// memory it maps read-only rebuilds its memory map twice.
//
// Why the board holds them: the engine (Unicorn 2.0.1) sends every store to
// writable RAM down a slow path of some 1,200 host instructions. The RAMs are
// mapped read-only instead, and the engine hands each guest store to the
// board's write-protection callback, which completes it here. The engine then
// no longer sees the stores, so it cannot drop what it translated from a page
// the firmware rewrites: the board does, for the pages marked as holding
// code (see Cpu::store_to_ram). A store to a page that holds code costs a
// translation dropped; code and often-written data on one page run slowly,
// not wrongly.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <memory>
#include <optional>

#include "chip/memory_map.h"

namespace vboard {

class MemoryBanks {
public:
    static constexpr std::uint32_t kPage = 0x400;  // the engine's page

    MemoryBanks()
        : flash_(zeroed(map::kFlashSize)),
          boot_rom_(zeroed(map::kBootRomSize)),
          local_(zeroed(map::kRamSize)),
          ahb_(zeroed(map::kAhbRamSize)) {}

    std::uint8_t* flash() { return flash_.get(); }
    std::uint8_t* boot_rom() { return boot_rom_.get(); }
    std::uint8_t* local() { return local_.get(); }
    std::uint8_t* ahb() { return ahb_.get(); }

    // The host bytes of [address, address + size) when all of it is in flash
    // or the boot ROM; nullptr otherwise.
    std::uint8_t* rom_span(std::uint32_t address, std::size_t size) const {
        if (address - map::kFlashBase < map::kFlashSize && size <= map::kFlashBase + map::kFlashSize - address)
            return flash_.get() + (address - map::kFlashBase);
        if (address - map::kBootRomBase < map::kBootRomSize &&
            size <= map::kBootRomBase + map::kBootRomSize - address)
            return boot_rom_.get() + (address - map::kBootRomBase);
        return nullptr;
    }

    // The host bytes of [address, address + size) when all of it is in one
    // bank; nullptr otherwise.
    std::uint8_t* span(std::uint32_t address, std::size_t size) const {
        if (address - map::kRamBase < map::kRamSize && size <= map::kRamBase + map::kRamSize - address)
            return local_.get() + (address - map::kRamBase);
        if (address - map::kAhbRamBase < map::kAhbRamSize &&
            size <= map::kAhbRamBase + map::kAhbRamSize - address)
            return ahb_.get() + (address - map::kAhbRamBase);
        return nullptr;
    }

    // Pages with translated code: marked as each block there is decoded.
    void mark_code(std::uint32_t address, std::uint32_t size) {
        for (std::uint32_t a = address & ~(kPage - 1); a < address + size; a += kPage)
            if (const auto p = page(a)) code_.set(*p);
    }
    bool any_code() const { return code_.any(); }
    bool holds_code(std::uint32_t address) const {
        const auto p = page(address);
        return p && code_.test(*p);
    }
    void forget_code() { code_.reset(); }  // nothing is translated any more
    void unmark_code(std::uint32_t address) {
        if (const auto p = page(address)) code_.reset(*p);
    }

private:
    static constexpr std::size_t kLocalPages = map::kRamSize / kPage;
    static constexpr std::size_t kPages = kLocalPages + map::kAhbRamSize / kPage;

    static constexpr std::optional<std::size_t> page(std::uint32_t address) {
        if (address - map::kRamBase < map::kRamSize) return (address - map::kRamBase) / kPage;
        if (address - map::kAhbRamBase < map::kAhbRamSize)
            return kLocalPages + (address - map::kAhbRamBase) / kPage;
        return std::nullopt;
    }

    struct Free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    using Bytes = std::unique_ptr<std::uint8_t[], Free>;
    // calloc: the 512 KiB of flash come as fresh pages, not written until
    // an image is, where new[]() would write every page of it at start-up.
    static Bytes zeroed(std::size_t size) {
        auto* p = static_cast<std::uint8_t*>(std::calloc(size, 1));
        if (!p) throw std::bad_alloc();
        return Bytes(p);
    }

    Bytes flash_, boot_rom_, local_, ahb_;
    std::bitset<kPages> code_;
};

}  // namespace vboard
