/*
 * Decodes accesses to the interrupt controller's registers and turns rising peripheral lines into
 * pending interrupts. Enables, line levels and priorities are held here, while pending and active
 * bits are gathered from the exception controller at each read and pending ones are changed
 * through it. set_exceptions() must therefore come before a line rises or those registers are
 * used. read() and peek() share read_lanes(), but only read() warns about the MPU. Misaligned
 * accesses are refused, as are accesses narrower than a word outside the priority bytes.
 */
#include "chip/nvic_model.h"

#include <tuple>

#include "chip/exception_controller.h"

namespace vboard {

namespace {

enum Offset : std::uint32_t {
    kIctr = 0x004,
    kIser = 0x100,
    kIcer = 0x180,
    kIspr = 0x200,
    kIcpr = 0x280,
    kIabr = 0x300,
    kIpr = 0x400,
    kMpuType = 0xD90,
    kMpuEnd = 0xDBC,  // past MPU_RASR_A3
};

constexpr std::uint32_t kIctrValue = 1;         // INTLINESNUM: 33 to 64 interrupts
constexpr unsigned kWords = 2;                  // of each of ISER ... IABR
// Rounded up to whole words: 35 interrupts take 9 words, so the end is 0x424. The 36th byte
// belongs to no interrupt; it reads 0 and ignores writes.
constexpr std::uint32_t kIprEnd = kIpr + 4 * ((kInterrupts + 3) / 4);
constexpr std::uint8_t kPriorityBits = 0xF8;    // five implemented bits
// Bits 0 to 34. Writes are cut to this, so enabled_ never holds a bit for an interrupt that does
// not exist.
constexpr std::uint64_t kImplemented = (std::uint64_t{1} << kInterrupts) - 1;
constexpr std::uint32_t kStirIntId = 0x1FF;

// The word of the bank at `base` that `offset` is, if it is one of the two.
std::optional<unsigned> bank_word(std::uint32_t offset, std::uint32_t base) {
    // With base 0x100, offset 0x104 is word 1 and 0x108 is already outside.
    if (offset < base || offset >= base + 4 * kWords) return std::nullopt;
    return (offset - base) / 4;
}

}  // namespace

void Nvic::reset() {
    enabled_ = 0;
    // With the lines forgotten, one that is reported high after the reset counts as a new rise and
    // pends its interrupt. Pending and active state is not touched here.
    lines_ = 0;
    priority_.fill(0);
}

void Nvic::set_line(unsigned irq, bool level) {
    if (irq >= kInterrupts) return;
    const std::uint64_t b = std::uint64_t{1} << irq;
    // Only a change from low to high pends; reporting a high line again does nothing, and a
    // falling line leaves the interrupt pending. lines_ is updated before the controller is
    // called, so line() already gives the new level.
    const bool rose = level && !(lines_ & b);
    lines_ = level ? lines_ | b : lines_ & ~b;
    if (rose) exceptions_->set_pending(kFirstInterrupt + irq);
}

std::uint64_t Nvic::pending_bits() const {
    std::uint64_t bits = 0;
    for (unsigned irq = 0; irq < kInterrupts; ++irq)
        if (exceptions_->is_pending(kFirstInterrupt + irq)) bits |= std::uint64_t{1} << irq;
    return bits;
}

std::uint64_t Nvic::active_bits() const {
    std::uint64_t bits = 0;
    for (unsigned irq = 0; irq < kInterrupts; ++irq)
        if (exceptions_->is_active(kFirstInterrupt + irq)) bits |= std::uint64_t{1} << irq;
    return bits;
}

std::optional<std::uint32_t> Nvic::read(std::uint32_t offset, unsigned width) {
    if (offset >= kMpuType && offset < kMpuEnd && width == 4 && offset % 4 == 0)
        unimplemented("the MPU (its registers read 0: MPU_TYPE says no regions)");
    return read_lanes(offset, width);
}

std::optional<std::uint32_t> Nvic::peek(std::uint32_t offset) const { return read_lanes(offset, 4); }

std::optional<std::uint32_t> Nvic::read_lanes(std::uint32_t offset, unsigned width) const {
    if (offset % width != 0) return std::nullopt;
    if (offset >= kIpr && offset < kIprEnd) {  // by byte, halfword or word
        std::uint32_t value = 0;
        // priority() gives 0 past the last interrupt, so a word read at 0x420 returns IRQ 32 to 34
        // with a zero top byte.
        for (unsigned i = 0; i < width; ++i) value |= std::uint32_t{priority(offset - kIpr + i)} << (8 * i);
        return value;
    }
    if (width != 4) return std::nullopt;
    if (offset == kIctr) return kIctrValue;
    if (const auto w = bank_word(offset, kIser)) return word(enabled_, *w);
    if (const auto w = bank_word(offset, kIcer)) return word(enabled_, *w);
    if (const auto w = bank_word(offset, kIspr)) return word(pending_bits(), *w);
    if (const auto w = bank_word(offset, kIcpr)) return word(pending_bits(), *w);
    if (const auto w = bank_word(offset, kIabr)) return word(active_bits(), *w);
    if (offset >= kMpuType && offset < kMpuEnd) return 0;
    return std::nullopt;
}

bool Nvic::write(std::uint32_t offset, unsigned width, std::uint32_t value) {
    if (offset % width != 0) return false;
    if (offset >= kIpr && offset < kIprEnd) {
        for (unsigned i = 0; i < width; ++i) {
            const unsigned irq = offset - kIpr + i;
            // The unimplemented low bits are dropped on the way in, so 0xFF is stored and read
            // back as 0xF8.
            if (irq < kInterrupts) priority_[irq] = (value >> (8 * i)) & kPriorityBits;
        }
        return true;
    }
    if (width != 4) return false;
    // Widened to 64 bits before the shift, or word 1 would be lost. Writing 0xF to word 1 selects
    // IRQ 32 to 35, and the mask drops 35.
    const auto bits = [value](unsigned w) { return (std::uint64_t{value} << (32 * w)) & kImplemented; };
    const auto each = [](std::uint64_t set, auto f) {
        for (unsigned irq = 0; irq < kInterrupts; ++irq)
            if (set >> irq & 1) f(kFirstInterrupt + irq);
    };
    if (const auto w = bank_word(offset, kIser)) {
        // Bits written as 0 leave their interrupts alone, here and in the three banks below, so
        // firmware can change one interrupt without reading the register first.
        enabled_ |= bits(*w);
    } else if (const auto w = bank_word(offset, kIcer)) {
        enabled_ &= ~bits(*w);
    } else if (const auto w = bank_word(offset, kIspr)) {
        each(bits(*w), [this](unsigned e) { exceptions_->set_pending(e); });
    } else if (const auto w = bank_word(offset, kIcpr)) {
        each(bits(*w), [this](unsigned e) { exceptions_->clear_pending(e); });
    } else if (bank_word(offset, kIabr) || offset == kIctr) {
        // Returning true marks the access as answered; false is for offsets where there is no
        // register.
        return true;  // read-only: the write is ignored
    } else if (offset == kStir) {
        // Only the low nine bits count: 0x203 pends IRQ 3, exception 19. A number of 35 or more is
        // ignored, yet the write still succeeds.
        const unsigned irq = value & kStirIntId;
        if (irq < kInterrupts) exceptions_->set_pending(kFirstInterrupt + irq);
    } else if (offset >= kMpuType && offset < kMpuEnd) {
        unimplemented("the MPU (its registers ignore writes: no region is ever enforced)");
    } else {
        return false;
    }
    return true;
}

void Nvic::unimplemented(const std::string& what) const { diag_.unimplemented(name(), what); }

template <class Self>
auto Nvic::state(Self& s) {
    // Pending and active bits are not in this tuple because they live in the exception controller,
    // so a snapshot of this model alone does not carry them.
    return std::tie(s.enabled_, s.lines_, s.priority_);
}

void Nvic::save(StateWriter& out) const { out(state(*this)); }
void Nvic::load(StateReader& in) { in(state(*this)); }

}  // namespace vboard
