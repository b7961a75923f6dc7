/*
 * Simulates the two UARTs without ticking: read(), write() and receive() first call sync(), which
 * finishes the frames whose end the clock has passed. On the transmit side write_register() queues
 * a byte in fifo_, and start_if_idle() or sync() has start_frame() take it out and hand it to the
 * sink. On the receive side receive() queues bytes on rx_line_, finish_receiving() moves them to
 * rx_fifo_, and RBR reads take them from there. update_interrupt() runs after state changes and
 * signals only a change of level. Code that moves a time used by next_event() raises a NextEvent
 * signal.
 */
#include "chip/uart_model.h"

#include <tuple>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace vboard {

namespace {

// One offset can serve several registers: the direction of the access and LCR's DLAB bit decide
// which is meant, so the first three names list all that share the offset.
enum Offset : std::uint32_t {
    kRbrThrDll = 0x00,
    kIerDlm = 0x04,
    kIirFcr = 0x08,
    kLcr = 0x0C,
    kMcr = 0x10,  // UART1 only
    kLsr = 0x14,
    kMsr = 0x18,  // UART1 only
    kScr = 0x1C,
    kAcr = 0x20,
    kFdr = 0x28,
    kTer = 0x30,
};

constexpr std::uint8_t kLcrDlab = 0x80, kLcrBreak = 0x40;
constexpr std::uint8_t kLsrDr = 0x01, kLsrOe = 0x02, kLsrThre = 0x20, kLsrTemt = 0x40;
constexpr std::uint8_t kIerRbr = 0x01, kIerThre = 0x02, kIerLineStatus = 0x04;
constexpr std::uint8_t kIerUart1Modem = 0x88;  // modem status, CTS
// IIR bits 3:0, the interrupt identification with bit 0 low when one is pending.
constexpr std::uint8_t kIirNonePending = 0x01, kIirLineStatus = 0x06, kIirReceiveData = 0x04,
                       kIirTimeout = 0x0C, kIirThre = 0x02;
constexpr std::uint8_t kIirFifosOn = 0xC0;
constexpr std::uint8_t kFcrFifoEnable = 0x01, kFcrRxReset = 0x02, kFcrTxReset = 0x04, kFcrDma = 0x08;
constexpr std::uint8_t kRxTriggers[4] = {1, 4, 8, 14};  // FCR bits 7:6
constexpr std::uint8_t kMcrLoopback = 0x10, kMcrAutoFlow = 0xC0;
constexpr std::uint8_t kAcrStart = 0x01;
constexpr std::uint8_t kTerTxEn = 0x80;

}  // namespace

// Carries whole cycles out of the fraction, so frac stays below kSubcycles. Example: {10, 360000}
// plus 720 gives a total of 360720, hence {11, 360}, which cycle() rounds up to 12.
Uart::Instant Uart::Instant::plus(std::uint64_t subcycles) const {
    const std::uint64_t total = frac + subcycles;
    return {whole + total / kSubcycles, total % kSubcycles};
}

Uart::Uart(unsigned index, Clock& clock, Diagnostics& diag, const SystemControl& sc,
           const PinConnect& pincon, ByteSink sink)
    : index_(index),
      name_("uart" + std::to_string(index)),
      clock_(clock),
      diag_(diag),
      sc_(sc),
      pincon_(pincon),
      sink_(std::move(sink)) {
    // Checked before reset(), as the index selects the PCONP bit, the PCLKSEL field and the pins,
    // which are defined here for two ports only.
    if (index > 1) throw std::invalid_argument("Uart: index must be 0 or 1");
    reset();
}

// Leaves rx_line_ and rx_end_ alone, so a byte half received at the reset still arrives at its
// time, though in the frame's old length.
void Uart::reset() {
    dll_ = 1;
    dlm_ = 0;
    ier_ = 0;
    fifo_enabled_ = false;
    rx_trigger_ = kRxTriggers[0];
    lcr_ = mcr_ = scr_ = acr_ = 0;
    fdr_ = 0x10;
    ter_ = 0x80;
    fifo_.clear();
    shifting_ = false;
    frame_end_ = {};
    thre_interrupt_ = false;
    thre_due_ = kNever;
    fifo_held_two_ = false;
    // The far end goes on sending: what is on the line stays there.
    rx_fifo_.clear();
    overrun_ = false;
    rx_activity_ = {};
    last_lsr_read_ = kNever;
    // With IER at 0 no source is shown, so this call lowers a line that was high. It reads
    // thre_due_, which must be set by then.
    update_interrupt();
}

bool Uart::powered() const { return sc_.powered(SystemControl::kPconpUart0 + index_); }

bool Uart::txd_selected() const {
    return index_ == 0 ? pincon_.function(0, 2) == 1   // P0.2 TXD0
                       : pincon_.function(2, 0) == 2;  // P2.0 TXD1
}

bool Uart::rxd_selected() const {
    return index_ == 0 ? pincon_.function(0, 3) == 1   // P0.3 RXD0
                       : pincon_.function(2, 1) == 2;  // P2.1 RXD1
}

// LCR bits 1:0 give 5 to 8 data bits: 0 gives the mask 0x1F, 3 gives 0xFF.
std::uint8_t Uart::word_mask() const { return (1u << (5 + (lcr_ & 3))) - 1; }

// The rate is divided by (mul + add) / mul. FDR 0x21 gives {2, 1}, a factor of 1.5; the reset
// value 0x10 gives {1, 0}. The mul returned is never 0, so callers may divide by it.
Uart::Fraction Uart::fraction() const {
    const unsigned add = fdr_ & 0xF, mul = fdr_ >> 4;
    if (add == 0 || add >= mul) return {1, 0};
    return {mul, add};
}

// Frames are counted in half bits: "2 stop bits" are 1.5 with 5-bit words.
std::uint64_t Uart::half_bit_subcycles() const {
    // kSubcycles / MULVAL for each MULVAL, so that no bit time divides.
    static constexpr auto kSubcyclesPerMul = [] {
        // Entry 0 stays 0 and is never used, because fraction() returns no mul of 0.
        std::array<std::uint64_t, 16> table{};
        for (unsigned mul = 1; mul < table.size(); ++mul) table[mul] = kSubcycles / mul;
        return table;
    }();
    // Integer arithmetic throughout, so long runs of frames gather no rounding error. Example:
    // divisor 1, PCLK divider 4 and no fraction give 8 * 4 * 360360 subcycles, 32 cycles a half
    // bit; with FDR 0x21 it is 48. A divisor of 0 gives length 0, so no frame may start with it.
    const Fraction f = fraction();
    const std::uint64_t pclk_divider = sc_.pclk_divider(SystemControl::kPclkUart0 + index_);
    // A bit is 16 baud-generator ticks, so a half bit is 8.
    return 8 * divisor() * pclk_divider * kSubcyclesPerMul[f.mul] * (f.mul + f.add);
}

unsigned Uart::stop_halves() const {
    const unsigned data_bits = 5 + (lcr_ & 3);
    return !(lcr_ & 4) ? 2 : data_bits == 5 ? 3 : 4;
}

// LCR 0x03 (8 data bits, no parity, 1 stop bit) gives 2 * (1 + 8) + 2 = 20 half bits, which is 10
// bit times.
unsigned Uart::frame_halves() const {
    const unsigned data_bits = 5 + (lcr_ & 3);
    const unsigned parity = (lcr_ >> 3) & 1;
    return 2 * (1 + data_bits + parity) + stop_halves();
}

std::uint64_t Uart::frame_subcycles() const { return frame_halves() * half_bit_subcycles(); }

Uart::FrameShape Uart::frame_shape(std::uint8_t byte) const {
    const unsigned data_bits = 5 + (lcr_ & 3);
    FrameShape shape{{false}, 0};
    unsigned ones = 0;
    for (unsigned i = 0; i < data_bits; ++i) {
        const bool bit = (byte >> i) & 1;
        ones += bit;
        shape.bits.push_back(bit);
    }
    if (lcr_ & 0x08) {  // parity: odd, even, forced 1, forced 0
        const unsigned select = (lcr_ >> 4) & 3;
        // The parity bit makes the number of ones odd or even. For 0x41, with two ones, odd parity
        // sends 1 and even parity 0. Select 2 sends 1 and select 3 sends 0, whatever the data.
        shape.bits.push_back(select == 0 ? ones % 2 == 0 : select == 1 ? ones % 2 == 1 : select == 2);
    }
    const Fraction f = fraction();
    const double pclk_divider = sc_.pclk_divider(SystemControl::kPclkUart0 + index_);
    // A double, so it may be inexact; the model's own frame times come from half_bit_subcycles()
    // instead.
    shape.bit_cycles = 16.0 * divisor() * pclk_divider * (f.mul + f.add) / f.mul;
    return shape;
}

// Example: a 96 MHz core, PCLK divider 4, divisor 100 and no fraction give 96000000 / 6400 = 15000
// bits per second.
double Uart::line_rate() const {
    if (divisor() == 0) return 0;
    const Fraction f = fraction();
    const double pclk_divider = sc_.pclk_divider(SystemControl::kPclkUart0 + index_);
    return clock_.core_hz() * double(f.mul) / (pclk_divider * 16 * divisor() * (f.mul + f.add));
}

// Warns when the divisor is 0, so callers ask it last, once they know that a byte is waiting.
// transmitting() repeats the two tests to stay silent.
bool Uart::transmitter_runs() const {
    if (!(ter_ & kTerTxEn)) return false;
    if (divisor() == 0) {
        guest_error("divisor latch is 0; the transmitter does not run");
        return false;
    }
    return true;
}

bool Uart::transmitting() const {
    return shifting_ || (!fifo_.empty() && (ter_ & kTerTxEn) && divisor() != 0);
}

// Runs after every register write, not just THR: a byte held back by TER or a zero divisor leaves
// as soon as a write to TER, DLL or DLM lets it.
void Uart::start_if_idle() {
    if (!shifting_ && !fifo_.empty() && transmitter_runs()) start_frame({clock_.now(), 0});
}

// Needs a byte in fifo_ and an idle shift register. The length is fixed here from the present
// settings, which is why later changes wait for the next frame.
void Uart::start_frame(Instant start) {
    const std::uint8_t byte = fifo_.front() & word_mask();
    fifo_.pop_front();
    shifting_ = true;
    frame_end_ = start.plus(frame_subcycles());
    // Comes after the pop, so it is the last byte's move to the shift register that starts the
    // wait for THRE.
    if (fifo_.empty()) fifo_emptied(start);
    raise({.kind = Signal::Kind::NextEvent});
    if (!powered()) return;  // its clock is off: the frame never reaches the pin
    if (txd_selected())
        sink_(index_, byte, start.cycle());
    else
        guest_error(std::string("transmitting while ") + (index_ == 0 ? "P0.2" : "P2.0") +
                    " does not select TXD" + std::to_string(index_) +
                    "; the bytes do not reach the pin");
}

void Uart::sync() {
    const Cycles now = clock_.now();
    // Each following frame starts at the exact end of the one before, not at the present cycle, so
    // a late sync() gives the same times as many early ones. Example: with 640-cycle frames, one
    // ending at 1640 and two bytes queued, a sync at 2300 starts them at 1640 and 2280 and leaves
    // the second on the line until 2920.
    while (shifting_ && frame_end_.cycle() <= now) {
        shifting_ = false;
        raise({.kind = Signal::Kind::NextEvent});
        if (!fifo_.empty() && transmitter_runs()) start_frame(frame_end_);
    }
    while (!rx_line_.empty() && rx_end_.cycle() <= now) finish_receiving();
    // Last, because the frames just finished may have filled the receive FIFO or set thre_due_ to
    // a moment already past.
    update_interrupt();
}

Cycles Uart::next_event() const {
    Cycles next = std::min(shifting_ ? frame_end_.cycle() : kNever,
                           rx_line_.empty() ? kNever : rx_end_.cycle());
    // The sources that arise with time, while they would raise the line.
    if (ier_ & kIerThre) next = std::min(next, thre_due_);
    // At the trigger level or after the timeout the source already stands, so there is nothing to
    // wait for. With the FIFO off the trigger is 1, so a held byte never plans a timeout.
    if (ier_ & kIerRbr && !rx_fifo_.empty() && rx_fifo_.size() < receive_trigger() && !timed_out())
        next = std::min(next, timeout_at());
    return next;
}

// Only plans the THRE source; update_interrupt() sets it once the clock reaches thre_due_. With 8
// data bits, no parity and 1 stop bit the delay is 20 - 2 = 18 half bits, or 9 bit times.
void Uart::fifo_emptied(Instant at) {
    // "A THRE interrupt is set immediately if the THR FIFO has held two or
    // more characters at one time and currently the THR is empty"; otherwise
    // after "a one character delay minus the stop bit".
    const std::uint64_t delay = fifo_held_two_ ? 0 : (frame_halves() - stop_halves()) * half_bit_subcycles();
    thre_due_ = at.plus(delay).cycle();
    fifo_held_two_ = false;
    raise({.kind = Signal::Kind::NextEvent});
}

// Computed anew at each call, so a write to LCR or the divisor moves a timeout already running.
// With 640-cycle frames it falls 2560 cycles after the last activity.
Cycles Uart::timeout_at() const {
    return rx_activity_.plus(kTimeoutCharacters * frame_subcycles()).cycle();
}

bool Uart::timed_out() const {
    return fifo_enabled_ && !rx_fifo_.empty() && clock_.now() >= timeout_at();
}

// The order of the tests is the priority: the first enabled source that stands hides the rest. The
// trigger is at least 1, so an empty FIFO never counts as receive data.
std::uint8_t Uart::interrupt_id() const {
    if (ier_ & kIerLineStatus && overrun_) return kIirLineStatus;
    if (ier_ & kIerRbr) {
        if (rx_fifo_.size() >= receive_trigger()) return kIirReceiveData;
        if (timed_out()) return kIirTimeout;
    }
    if (ier_ & kIerThre && thre_interrupt_) return kIirThre;
    return kIirNonePending;
}

void Uart::update_interrupt() {
    // Done whatever IER says, so the source is remembered while it is disabled.
    if (thre_due_ <= clock_.now()) {
        thre_due_ = kNever;
        thre_interrupt_ = true;
    }
    const bool level = interrupt_id() != kIirNonePending;
    // Signals changes only, so callers may call this as often as they like.
    if (level == irq_line_) return;
    irq_line_ = level;
    raise({.kind = Signal::Kind::Interrupt, .irq = static_cast<std::uint8_t>(irq()), .level = level});
}

void Uart::receive(std::uint8_t byte) {
    // Finishes earlier frames first. Otherwise a byte already received would still be at the front
    // of rx_line_, and the new one would not be seen to find the line idle.
    sync();
    rx_line_.push_back(byte);
    if (rx_line_.size() == 1) start_receiving({clock_.now(), 0});
}

void Uart::start_receiving(Instant start) {
    // A zero divisor would give frames of no length. It cannot change inside the loop, so every
    // byte queued is dropped.
    while (!rx_line_.empty() && divisor() == 0) {
        guest_error("byte received while the divisor latch is 0; lost");
        rx_line_.pop_front();
    }
    if (!rx_line_.empty()) rx_end_ = start.plus(frame_subcycles());
    // Raised with the line empty too, since next_event() then no longer has rx_end_ to return.
    raise({.kind = Signal::Kind::NextEvent});
}

void Uart::finish_receiving() {
    const std::uint8_t byte = rx_line_.front() & word_mask();
    rx_line_.pop_front();
    // Taken before start_receiving() overwrites rx_end_, and before the checks, so a lost byte
    // moves the timeout as well.
    rx_activity_ = rx_end_;
    if (!powered())
        guest_error("byte received while unpowered (PCONP bit " + std::to_string(3 + index_) +
                    " is 0); lost");
    else if (!rxd_selected())
        guest_error(std::string("byte received while ") + (index_ == 0 ? "P0.3" : "P2.1") +
                    " does not select RXD" + std::to_string(index_) + "; lost");
    else if (rx_fifo_.size() < fifo_capacity())
        rx_fifo_.push_back(byte);
    else
        overrun_ = true;
    start_receiving(rx_end_);
}

// Needs a frame in the shift register and a byte in fifo_: with none, size() - 1 would wrap.
// Example: three bytes queued, the present frame ending at 1640 and 640-cycle frames give 1640 + 2
// * 640 = 2920.
Cycles Uart::thre_at() const {
    // The last byte of the FIFO enters the shift register when the frames
    // ahead of it have left.
    const std::uint64_t ahead = fifo_.size() - 1;
    return frame_end_.plus(ahead * frame_subcycles()).cycle();
}

std::optional<std::uint32_t> Uart::read(std::uint32_t offset, unsigned /*width*/) {
    sync();
    // Every read forgets the last LSR read, and only read_lsr() notes it again, so any other
    // access in between breaks a poll.
    const Cycles last_lsr_read = std::exchange(last_lsr_read_, kNever);
    // Taken before the side effects below: RBR must give the byte that is then popped, and IIR the
    // source that its read then clears.
    const auto value = peek(offset);
    if (!value) return std::nullopt;
    if (!powered()) {
        guest_error("read while unpowered (PCONP bit " + std::to_string(3 + index_) +
                    " is 0); reads 0");
        return 0;
    }
    // Does not use the value peeked above, because read_lsr() may move the clock and change the
    // status.
    if (offset == kLsr) {
        const std::uint8_t lsr =
            read_lsr(last_lsr_read != kNever && clock_.now() - last_lsr_read <= kPollCycles);
        update_interrupt();  // the line status source is gone
        return lsr;
    }
    if (offset == kRbrThrDll && !(lcr_ & kLcrDlab) && !rx_fifo_.empty()) {
        rx_fifo_.pop_front();
        rx_activity_ = {clock_.now(), 0};
        raise({.kind = Signal::Kind::NextEvent});  // the timeout starts again
    }
    // IIR shows THRE only when nothing of higher priority stands; a read that showed another
    // source leaves THRE set for a later one.
    if (offset == kIirFcr && (*value & 0x0F) == kIirThre) thre_interrupt_ = false;
    update_interrupt();
    return value;
}

Cycles Uart::read_steady_until(std::uint32_t offset, unsigned /*width*/) const {
    // OE clears by the read; a THRE due and not yet seen changes IIR at it.
    if (offset != kLsr || !powered() || overrun_ || thre_due_ <= clock_.now()) return 0;
    // What read_lsr() would skip the clock for (a poll, seen or not).
    if (clock_.skip_enabled() && ((!fifo_.empty() && shifting_ && transmitter_runs() && !(ier_ & kIerThre)) ||
                                  (!(ier_ & kIerRbr) && rx_fifo_.empty() && !shifting_)))
        return 0;
    // With neither line busy this is kNever: the status then holds for good.
    const Cycles until = std::min(shifting_ ? frame_end_.cycle() : kNever,
                                  rx_line_.empty() ? kNever : rx_end_.cycle());
    // A frame end already passed means sync() has yet to act on it, so the status seen now is out
    // of date and 0 is returned.
    return until > clock_.now() ? until : 0;
}

std::uint8_t Uart::read_lsr(bool polled) {
    // Status skip: a poll of LSR waiting for THRE would spin until the FIFO
    // empties; one waiting for DR, until a byte arrives. While a frame leaves
    // the poll may wait for TEMT: no skip then. Nor for what an enabled
    // interrupt will announce: then the read only looks.
    if (!fifo_.empty() && shifting_ && transmitter_runs()) {
        if (!(ier_ & kIerThre)) {
            // The skip only moves the clock; sync() must follow to start the frames in between, or
            // THRE would still read 0.
            clock_.skip_to(thre_at());
            sync();
        }
    } else if (polled && !(ier_ & kIerRbr) && rx_fifo_.empty() && !shifting_) {
        // To the end of the frame on the line; with none, to what comes from
        // outside, which arrives between runs.
        if (const Cycles frame_end = next_event(); frame_end != kNever) clock_.skip_to(frame_end);
        else clock_.skip_to_run_end();
        sync();
    }
    // Looked at before OE is cleared, so this read still reports the overrun. The time noted below
    // is that after a skip, so the poll window counts from there.
    const std::uint8_t lsr = *peek(kLsr);
    overrun_ = false;
    last_lsr_read_ = clock_.now();
    return lsr;
}

// Changes nothing and does not sync. An empty result means that this UART has no such register;
// read() and write() rely on that as their test of the offset.
std::optional<std::uint32_t> Uart::peek(std::uint32_t offset) const {
    const bool dlab = lcr_ & kLcrDlab;
    switch (offset) {
        case kRbrThrDll:  // DLL / RBR
            return dlab ? dll_ : rx_fifo_.empty() ? 0 : rx_fifo_.front();
        case kIerDlm: return dlab ? dlm_ : ier_;  // DLM / IER
        case kIirFcr:                             // IIR
            return interrupt_id() | (fifo_enabled_ ? kIirFifosOn : 0);
        case kLcr: return lcr_;  // LCR
        case kMcr:               // MCR
            if (index_ != 1) return std::nullopt;
            return mcr_;
        case kLsr:  // LSR
            return (rx_fifo_.empty() ? 0 : kLsrDr) | (overrun_ ? kLsrOe : 0) |
                   (fifo_.empty() ? kLsrThre : 0) | (fifo_.empty() && !shifting_ ? kLsrTemt : 0);
        case kMsr:  // MSR: no modem lines
            if (index_ != 1) return std::nullopt;
            return 0;
        case kScr: return scr_;  // SCR
        case kAcr: return acr_;  // ACR
        case kFdr: return fdr_;  // FDR
        case kTer: return ter_;  // TER
        default: return std::nullopt;
    }
}

bool Uart::write(std::uint32_t offset, unsigned /*width*/, std::uint32_t value) {
    // Tested first, so a write to an unknown offset leaves everything as it was.
    if (!peek(offset)) return false;
    // Must come before the register changes, so that frames due to start earlier still get the old
    // settings.
    sync();
    last_lsr_read_ = kNever;
    if (!powered()) {
        guest_error("written while unpowered (PCONP bit " + std::to_string(3 + index_) +
                    " is 0); writes ignored");
        return true;
    }
    write_register(offset, value & 0xFF);
    start_if_idle();
    update_interrupt();
    return true;
}

void Uart::write_register(std::uint32_t offset, std::uint8_t value) {
    const bool dlab = lcr_ & kLcrDlab;
    switch (offset) {
        case kRbrThrDll:
            if (dlab) {  // DLL
                dll_ = value;
            } else if (fifo_.size() < fifo_capacity()) {  // THR
                // Stored whole; start_frame() cuts it to the word length in force when it leaves.
                fifo_.push_back(value);
                // The first byte written to an idle transmitter is moved out by start_if_idle()
                // before the next write, so it takes three quick writes to hold two.
                fifo_held_two_ = fifo_held_two_ || fifo_.size() >= 2;
                // Drops both a THRE that stands and one still due, since the FIFO is no longer
                // empty.
                thre_interrupt_ = false;
                thre_due_ = kNever;
            } else {
                guest_error("THR written while the transmit FIFO is full; byte dropped");
            }
            break;
        case kIerDlm:
            if (dlab) {  // DLM
                dlm_ = value;
            } else {  // IER
                // Keeps just the modelled enables: writing 0xFF reads back as 0x07.
                ier_ = value & (kIerRbr | kIerThre | kIerLineStatus);
                if (index_ == 1 && value & kIerUart1Modem)
                    unimplemented("modem status and CTS interrupts (IER bits 3 and 7)");
                // next_event() counts only enabled sources, so a new IER can change its answer.
                raise({.kind = Signal::Kind::NextEvent});
            }
            break;
        case kIirFcr:  // FCR
            fifo_enabled_ = value & kFcrFifoEnable;
            // FCR 0x81, for example, turns the FIFO on and gives index 2, a trigger of 8 bytes.
            rx_trigger_ = kRxTriggers[value >> 6];
            if (value & kFcrRxReset) rx_fifo_.clear();
            // An empty FIFO is skipped, or the reset would plan a THRE with nothing dropped. A
            // frame already in the shift register goes on.
            if (value & kFcrTxReset && !fifo_.empty()) {
                fifo_.clear();
                fifo_emptied({clock_.now(), 0});
            }
            if (value & kFcrDma) unimplemented("DMA mode (FCR bit 3)");
            break;
        case kLcr:  // LCR
            lcr_ = value;
            if (value & kLcrBreak) unimplemented("break (LCR bit 6)");
            break;
        case kMcr:  // MCR
            mcr_ = value & 0xD3;
            if (value & (kMcrLoopback | kMcrAutoFlow))
                unimplemented("loopback and auto flow control (MCR)");
            break;
        case kLsr:
        case kMsr: guest_error("LSR and MSR are read-only; write ignored"); break;
        case kScr: scr_ = value; break;  // SCR
        case kAcr:                       // ACR
            acr_ = value & 0x07;
            if (value & kAcrStart) unimplemented("auto-baud (ACR)");
            break;
        case kFdr: {  // FDR
            fdr_ = value;
            const unsigned add = value & 0xF, mul = value >> 4;
            if (add != 0 && add >= mul)
                guest_error("FDR with DIVADDVAL >= MULVAL (or MULVAL 0); no fractional correction");
            break;
        }
        // Clearing the bit does not cut a frame short: it is tested only before the next one
        // starts.
        case kTer: ter_ = value & kTerTxEn; break;  // TER
    }
}

void Uart::guest_error(const std::string& what) const {
    diag_.guest_error(name(), what);
}

void Uart::unimplemented(const std::string& what) const {
    diag_.unimplemented(name(), what);
}

// Gives references, so the same list serves for saving and loading. A new state field must be
// added here, and a change of order no longer matches states saved before. The return type is
// deduced, so this must stand above save() and load().
template <class Self>
auto Uart::state(Self& s) {
    return std::tie(s.dll_, s.dlm_, s.ier_, s.fifo_enabled_, s.rx_trigger_, s.lcr_, s.mcr_, s.scr_, s.acr_, s.fdr_, s.ter_,
                    s.fifo_, s.shifting_, s.frame_end_, s.thre_interrupt_, s.thre_due_, s.fifo_held_two_, s.rx_line_,
                    s.rx_end_, s.rx_fifo_, s.overrun_, s.rx_activity_, s.irq_line_, s.last_lsr_read_);
}

void Uart::save(StateWriter& out) const { out(state(*this)); }
// irq_line_ comes back with the rest; load() itself calls neither sync() nor update_interrupt().
void Uart::load(StateReader& in) { in(state(*this)); }

}  // namespace vboard
