/*
 * Keeps the registers as masked words and turns two kinds of write into signals: a reset request
 * with the right key, and a change of the trap bits. read() and peek() share read_lanes(), since
 * no read here has a side effect. Faults come in through record_fault() and stay until software
 * writes ones over them. The parts of ICSR and SHCSR that follow running exceptions are not
 * stored: they are asked of handler_state_, which may be null and then counts as 0.
 */
#include "chip/scb_model.h"

#include <tuple>

#include <stdexcept>

namespace vboard {

namespace {

enum Offset : std::uint32_t {
    kCpuidOffset = 0x00,
    kIcsr = 0x04,
    kVtor = 0x08,
    kAircr = 0x0C,
    kScr = 0x10,
    kCcr = 0x14,
    kShp = 0x18,  // SHPR1..3, 12 bytes
    kShcsr = 0x24,
    kCfsr = 0x28,
    kHfsr = 0x2C,
    kDfsr = 0x30,
    kMmfar = 0x34,
    kBfar = 0x38,
    kAfsr = 0x3C,
};

constexpr std::uint32_t kShpEnd = kShp + 12;
constexpr std::uint8_t kPriorityBits = 0xF8;  // five implemented bits
// Exceptions 7..10 and 13 are reserved: their priority bytes read 0.
constexpr std::array<bool, 12> kShpImplemented = {true,  true, true, false, false, false,
                                                  false, true, true, false, true,  true};

// Keeps the table on a 128-byte boundary: 0x100000C5 is stored as 0x10000080.
constexpr std::uint32_t kVtorMask = 0x3FFF'FF80;
// The key reads back as a different value from the one to be written, so AIRCR read, changed and
// written back without a new key is refused.
constexpr std::uint32_t kVectKey = 0x05FA, kVectKeyStat = 0xFA05;
constexpr std::uint32_t kAircrPrigroup = 0x700, kAircrSysResetReq = 1u << 2;
constexpr std::uint32_t kScrMask = 0x16;
constexpr std::uint32_t kScrSleepDeep = 1u << 2;
constexpr std::uint32_t kCcrMask = 0x31B;
constexpr std::uint32_t kCcrTraps = 0x18;  // UNALIGN_TRP, DIV_0_TRP
constexpr std::uint32_t kShcsrMask = 0x0007'FD8B;
// The first of three neighbouring enables, from which fault_enabled() shifts to the other two.
constexpr std::uint32_t kShcsrMemFaultEna = 1u << 16;
constexpr std::uint32_t kShcsrEnables = 0x0007'0000;
constexpr std::uint32_t kHfsrMask = 0xC000'0002;

// The lanes of an access of `width` bytes at `offset` within its 32-bit word.
std::uint32_t lane_mask(std::uint32_t offset, unsigned width) {
    // Width 4 is a case of its own because shifting a 32-bit value by 32 is undefined. A halfword
    // at 0x2A gives 0xFFFF0000, a byte at 0x29 gives 0x0000FF00.
    const std::uint32_t bytes = width == 4 ? 0xFFFF'FFFF : (1u << (8 * width)) - 1;
    return bytes << (8 * (offset % 4));
}

}  // namespace

void SystemControlBlock::reset() {
    vtor_ = 0;
    aircr_ = 0;
    scr_ = 0;
    // Bit 9, STKALIGN, is set out of reset. handler_state_ is left alone, being no register.
    ccr_ = 0x200;
    shp_ = {};
    shcsr_ = 0;
    cfsr_ = 0;
    hfsr_ = 0;
    mmfar_ = 0;
    bfar_ = 0;
}

// Exception 4 has byte 0, so SVCall, 11, has byte 7. Numbers outside the range are an error of the
// calling code and throw; the reserved ones within it return 0.
std::uint8_t SystemControlBlock::priority(unsigned exception) const {
    if (exception < 4 || exception > 15)
        throw std::out_of_range("scb: only exceptions 4 to 15 have a priority byte");
    return shp_[exception - 4];
}

bool SystemControlBlock::fault_enabled(unsigned exception) const {
    if (exception < 4 || exception > 6)
        throw std::out_of_range("scb: only MemManage, BusFault and UsageFault have enables");
    // MemManage, 4, is bit 16, BusFault bit 17 and UsageFault bit 18.
    return shcsr_ & (kShcsrMemFaultEna << (exception - 4));
}

// Status bits add up over several faults, while an address is replaced only when one is given. The
// bits that mark an address as valid are not derived here: the caller must pass them in cfsr_bits.
void SystemControlBlock::record_fault(std::uint32_t cfsr_bits, std::uint32_t hfsr_bits,
                                      std::optional<std::uint32_t> bfar,
                                      std::optional<std::uint32_t> mmfar) {
    cfsr_ |= cfsr_bits;
    hfsr_ |= hfsr_bits;
    if (bfar) bfar_ = *bfar;
    if (mmfar) mmfar_ = *mmfar;
}

std::uint32_t SystemControlBlock::shcsr() const {
    return shcsr_ | (handler_state_ ? handler_state_->shcsr_state() : 0);
}

std::optional<std::uint32_t> SystemControlBlock::read(std::uint32_t offset, unsigned width) {
    return read_lanes(offset, width);
}

std::optional<std::uint32_t> SystemControlBlock::peek(std::uint32_t offset) const { return read_lanes(offset, 4); }

std::optional<std::uint32_t> SystemControlBlock::read_lanes(std::uint32_t offset, unsigned width) const {
    // An aligned access of up to four bytes stays within one word, which the byte loops and
    // lane_mask() count on. width must not be 0.
    if (offset % width != 0) return std::nullopt;
    const unsigned shift = 8 * (offset % 4);
    if (offset >= kShp && offset < kShpEnd) {  // SHPR1..3, by byte
        std::uint32_t value = 0;
        for (unsigned i = 0; i < width; ++i)
            value |= std::uint32_t{shp_[offset - kShp + i]} << (8 * i);
        return value;
    }
    // Stands before the width check below, which would refuse the narrow accesses. UFSR read as a
    // halfword at 0x2A is the upper half shifted down by 16.
    if (offset / 4 == kCfsr / 4)  // CFSR, or MMFSR, BFSR, UFSR alone
        return (cfsr_ & lane_mask(offset, width)) >> shift;
    if (width != 4) return std::nullopt;
    switch (offset) {
        case kCpuidOffset: return kCpuid;                 // CPUID
        case kIcsr: return handler_state_ ? handler_state_->icsr_state() : 0;  // ICSR
        case kVtor: return vtor_;                         // VTOR
        case kAircr: return kVectKeyStat << 16 | aircr_;  // AIRCR
        case kScr: return scr_;                           // SCR
        case kCcr: return ccr_;                           // CCR
        case kShcsr: return shcsr();                      // SHCSR
        case kHfsr: return hfsr_;                         // HFSR
        case kDfsr: return 0;                             // DFSR
        case kMmfar: return mmfar_;                       // MMFAR
        case kBfar: return bfar_;                         // BFAR
        case kAfsr: return 0;                             // AFSR
        default: return std::nullopt;
    }
}

bool SystemControlBlock::write(std::uint32_t offset, unsigned width, std::uint32_t value) {
    if (offset % width != 0) return false;
    if (offset >= kShp && offset < kShpEnd) {  // SHPR1..3, by byte
        for (unsigned i = 0; i < width; ++i) {
            const std::uint32_t index = offset - kShp + i;
            // Reserved bytes are skipped without a warning, and the low three bits are dropped.
            // The word 0xE0FF0000 written at 0x20 leaves exception 14 with 0xF8 and 15 with 0xE0,
            // while the byte of 13 stays 0.
            if (kShpImplemented[index]) shp_[index] = (value >> (8 * i)) & kPriorityBits;
        }
        return true;
    }
    if (offset / 4 == kCfsr / 4) {  // CFSR: write 1 to clear
        // The mask confines the clearing to the bytes accessed. A byte 0x82 written at 0x29 clears
        // bits 15 and 9 and leaves the address in bfar_ as it was.
        cfsr_ &= ~((value << (8 * (offset % 4))) & lane_mask(offset, width));
        return true;
    }
    if (width != 4) return false;
    switch (offset) {
        case kCpuidOffset: guest_error("CPUID is read-only; write ignored"); break;  // CPUID
        case kIcsr:                                                                  // ICSR
            if (handler_state_) handler_state_->icsr_write(value);
            break;
        case kVtor: vtor_ = value & kVtorMask; break;  // VTOR
        case kAircr:                                   // AIRCR
            // A wrong key drops the whole write, the priority grouping included, but the access
            // itself still counts as answered.
            if (value >> 16 != kVectKey) {
                guest_error("AIRCR written without VECTKEY 0x05FA; write ignored");
                break;
            }
            // The reset request bit is not kept, so it reads 0 afterwards.
            aircr_ = value & kAircrPrigroup;
            if (value & kAircrSysResetReq) raise({.kind = Signal::Kind::ResetRequest, .cause = ResetCause::SystemRequest});
            break;
        case kScr:  // SCR
            scr_ = value & kScrMask;
            if (scr_ & kScrSleepDeep) unimplemented("deep sleep (SCR.SLEEPDEEP): the core sleeps as in sleep mode");
            break;
        case kCcr: {  // CCR
            // Saved before ccr_ is overwritten, so that the signal goes out only when a trap bit
            // really changed.
            const std::uint32_t traps = ccr_ & kCcrTraps;
            ccr_ = value & kCcrMask;
            if ((ccr_ & kCcrTraps) != traps) raise({.kind = Signal::Kind::CoreTraps});
            break;
        }
        case kShcsr:  // SHCSR
            shcsr_ = value & kShcsrEnables;
            // Only the enables are stored. The other bits are compared with the live state, so the
            // usual read, set an enable, write back passes quietly, while an attempt to alter an
            // active or pended bit is reported.
            if ((value & kShcsrMask & ~kShcsrEnables) != (shcsr() & ~kShcsrEnables))
                unimplemented("SHCSR active and pended bits written by software");
            break;
        case kHfsr: hfsr_ &= ~(value & kHfsrMask); break;  // HFSR: write 1 to clear
        case kDfsr: break;                                 // DFSR: nothing to clear
        case kMmfar: mmfar_ = value; break;                // MMFAR
        case kBfar: bfar_ = value; break;                  // BFAR
        case kAfsr: break;                                 // AFSR: nothing to clear
        default: return false;
    }
    return true;
}

void SystemControlBlock::guest_error(const std::string& what) const {
    diag_.guest_error(name(), what);
}

void SystemControlBlock::unimplemented(const std::string& what) const {
    diag_.unimplemented(name(), what);
}

template <class Self>
auto SystemControlBlock::state(Self& s) {
    // handler_state_ is not in the list, so what it reports is neither saved nor restored here.
    return std::tie(s.vtor_, s.aircr_, s.scr_, s.ccr_, s.shp_, s.shcsr_, s.cfsr_, s.hfsr_, s.mmfar_, s.bfar_);
}

void SystemControlBlock::save(StateWriter& out) const { out(state(*this)); }
void SystemControlBlock::load(StateReader& in) { in(state(*this)); }

}  // namespace vboard
