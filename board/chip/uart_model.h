// UART0 (0x4000C000) and UART1 (0x40010000) of the LPC17xx, window 0x4000
// each: the 16550-style transmitter and receiver with their divisor latch,
// fractional divider and 16-byte FIFOs. 8-bit registers on 32-bit strides; an
// access of any width at a register's offset uses its low byte.
//
// Follows the chip: the line runs at PCLK / (16 x (256 x DLM + DLL) x
// (1 + DIVADDVAL / MULVAL)), PCLK from the UART's PCLKSEL field; the frame
// length follows LCR (start bit, 5..8 data bits, parity, 1, 1.5 or 2 stop
// bits). LSR.THRE is 1 while the transmit FIFO (or, with FCR bit 0 clear, the
// one-byte holding register) is empty; TEMT while the shift register is idle
// too. A byte written while the shift register is idle moves into it at once,
// so THRE reads 1 again while TEMT stays 0 until the frame has left the pin.
// Frames follow each other without a gap; their ends are kept exact in
// fractions of a cycle and rounded up to whole cycles. Bytes reach the sink
// with the cycle of their start bit, at the moment they enter the shift
// register, while TXD is selected on its pin (UART0 P0.2, UART1 P2.0) and the
// block is powered (PCONP); an unpowered block reads 0 and ignores writes.
//
// Receiver: the far end of the line puts bytes on RXD with receive(); it
// sends them one after another, without a gap, in the frame LCR sets and at
// the rate the divisor gives when each frame starts. A byte is received when
// its frame's last stop bit has passed: it enters the receive FIFO (16 bytes;
// one, the RBR, with FCR bit 0 clear) and LSR.DR reads 1 until RBR has given
// up the last of them. A byte that finds the FIFO full is lost and sets
// LSR.OE, which the next read of LSR clears. FCR bit 1 empties the receive
// FIFO. Bytes are received only while RXD is selected on its pin (UART0
// P0.3, UART1 P2.1) and the block is powered; otherwise, and while the
// divisor latch is 0, they are lost, with a warning. Data bits above the word
// length are dropped.
//
// Status skip: an LSR read that waits for THRE moves the clock to the moment
// the last byte of the transmit FIFO enters the shift register. Two LSR reads
// at most kPollCycles apart, with no other access to the UART between them,
// are a poll: unless a frame is leaving (the poll may wait for TEMT), the
// second moves the clock to the end of the frame being received, or, with
// none on the line, to the horizon (what comes from outside arrives between
// runs). Neither skip is made while the interrupt for what it would wait for
// (THRE, receive data) is enabled: a driver that is told by interrupt does
// not wait, and its handler's LSR reads (one for DR, one for THRE) only look.
//
// Interrupts (UART0 IRQ 5, UART1 IRQ 6, a level on the model's interrupt
// line): IER enables the receive data and character timeout sources (bit 0),
// THRE (bit 1) and the receive line status (bit 2). IIR shows the enabled
// source of the highest priority, and clears none but THRE by its read:
//   1. line status (IIR 0x6): LSR.OE stands; cleared by reading LSR;
//   2. receive data (0x4): the receive FIFO holds at least the trigger level
//      (FCR bits 7:6: 1, 4, 8 or 14 bytes; 1 with the FIFO off); cleared when
//      RBR reads take it below;
//      character timeout (0xC), with the FIFO on: below the trigger level,
//      the FIFO holds a byte and kTimeoutCharacters character times (a frame
//      at the present settings) have passed since its last activity, a byte
//      received or an RBR read; cleared by the next of either;
//   3. THRE (0x2): set when the transmit FIFO empties (its last byte enters
//      the shift register, or FCR bit 2 drops what it held); cleared by a THR
//      write or by an IIR read that shows it. Unless the FIFO has held two
//      bytes at once since the last THRE, it is set one character time minus
//      the stop bits after the FIFO emptied, so that a driver's first byte
//      leaves without an interrupt before its second.
// The line is high while IIR shows a source; it rises at the moment the
// source arises, found by next_event() only while the source is enabled.
//
// Modelling choices: DLL = DLM = 0 stops the transmitter (bytes wait in the
// FIFO); invalid fractional settings (DIVADDVAL >= MULVAL, MULVAL 0) mean no
// correction. A setting changed while a frame is on the line applies from the
// next frame. RBR read with the receive FIFO empty gives 0. The far end
// always matches the frame and rate, so parity, framing and break errors
// (LSR bits 2 to 4 and 7) never arise. A reset leaves what the far end has
// on the line there. The character timeout waits 4 character times, the
// middle of the manual's 3.5 to 4.5 (kTimeoutCharacters). THRE is set when
// the FIFO empties whatever IER says, so enabling IER bit 1 after the FIFO
// emptied, with no THR write or IIR read since, interrupts at once; enabling
// it on a FIFO that never emptied does not (unverified: the manual speaks
// only of the FIFO emptying). A byte lost to an overrun counts as activity
// for the timeout.
//
// Fast-forward (read_steady_until): an LSR read while OE is clear, and no
// status skip would move the clock, stays as it is until the frame on TXD
// or on RXD ends, when THRE, TEMT or DR next change (or for good with
// neither on the line: what comes from outside arrives between runs).
//
// Not modelled: the auto-baud interrupts (IER bits 8 and 9) and UART1's modem
// status and CTS interrupts (IER bits 3 and 7, IIR 0x0), modem lines and
// loopback (UART1's MCR is stored, MSR reads 0), auto-baud, break, DMA, IrDA,
// RS-485, TXD1 and RXD1 on P0.15 and P0.16.
#pragma once

#include <array>
#include <cstdint>
#include <tuple>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chip/clock.h"
#include "chip/diagnostics.h"
#include "chip/peripheral.h"
#include "chip/pincon_model.h"
#include "chip/sc_model.h"

namespace vboard {

class Uart final : public Peripheral {
public:
    using ByteSink = std::function<void(unsigned port, std::uint8_t byte, Cycles start)>;
    static constexpr std::size_t kFifoSize = 16;
    static constexpr Cycles kPollCycles = 32;
    static constexpr unsigned kTimeoutCharacters = 4;
    static constexpr unsigned kIrqUart0 = 5;  // UART1: 6

    Uart(unsigned index, Clock& clock, Diagnostics& diag, const SystemControl& sc,
         const PinConnect& pincon, ByteSink sink);

    std::string_view name() const override { return name_; }
    std::optional<std::uint32_t> read(std::uint32_t offset, unsigned width) override;
    bool write(std::uint32_t offset, unsigned width, std::uint32_t value) override;
    Cycles next_event() const override;
    Cycles read_steady_until(std::uint32_t offset, unsigned width) const override;
    void sync() override;
    // A frame on the line is cut off; its byte was reported as it started.
    void reset() override;
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;

    // Bits per second at the clock's present core frequency; 0 when stopped.
    double line_rate() const;
    std::uint32_t divisor() const { return 256u * dlm_ + dll_; }
    // A frame is on TXD, or the transmitter will send what the FIFO holds.
    bool transmitting() const;

    // The frame `byte` leaves in at the present settings: the levels of its
    // start bit, data bits (LSB first) and parity bit, one bit time each;
    // the stop bits that follow are high. A bit time in core cycles.
    struct FrameShape {
        std::vector<bool> bits;
        double bit_cycles;
    };
    FrameShape frame_shape(std::uint8_t byte) const;

    // The far end sends `byte` on RXD, after the bytes it has not sent yet.
    void receive(std::uint8_t byte);
    // Bytes the far end has yet to send, the one on the line included.
    std::size_t receive_pending() const { return rx_line_.size(); }

    unsigned irq() const { return kIrqUart0 + index_; }
    bool interrupt_line() const { return irq_line_; }

private:
    // Every field of the state, for save() and load().
    template <class Self>
    static auto state(Self& s);
    // A moment on the line: whole cycles and a fraction of kSubcycles. Every
    // MULVAL (1..15) divides kSubcycles, so fractional bit times are exact.
    static constexpr std::uint64_t kSubcycles = 360360;
    struct Instant {
        Cycles whole = 0;
        std::uint64_t frac = 0;
        template <class Self>
        static auto state(Self& s) { return std::tie(s.whole, s.frac); }
        Cycles cycle() const { return whole + (frac != 0); }  // first whole cycle at or after
        Instant plus(std::uint64_t subcycles) const;
    };
    struct Fraction {
        unsigned mul, add;
    };

    bool powered() const;
    bool txd_selected() const;
    bool rxd_selected() const;
    std::uint8_t word_mask() const;
    Fraction fraction() const;
    std::uint64_t half_bit_subcycles() const;
    unsigned stop_halves() const;
    unsigned frame_halves() const;  // start, data, parity and stop bits
    std::uint64_t frame_subcycles() const;
    bool transmitter_runs() const;
    void start_if_idle();
    void start_frame(Instant start);
    Cycles thre_at() const;
    void start_receiving(Instant start);
    void finish_receiving();
    std::size_t fifo_capacity() const { return fifo_enabled_ ? kFifoSize : 1; }
    std::size_t receive_trigger() const { return fifo_enabled_ ? rx_trigger_ : 1; }
    void fifo_emptied(Instant at);
    Cycles timeout_at() const;
    bool timed_out() const;
    std::uint8_t interrupt_id() const;
    void update_interrupt();
    std::uint8_t read_lsr(bool polled);
    std::optional<std::uint32_t> peek(std::uint32_t offset) const override;
    bool peekable(std::uint32_t) const override { return true; }
    void write_register(std::uint32_t offset, std::uint8_t value);

    void guest_error(const std::string& what) const;
    void unimplemented(const std::string& what) const;

    const unsigned index_;
    const std::string name_;
    Clock& clock_;
    Diagnostics& diag_;
    const SystemControl& sc_;
    const PinConnect& pincon_;
    ByteSink sink_;

    // Reset values in reset().
    std::uint8_t dll_, dlm_;
    std::uint8_t ier_;
    bool fifo_enabled_;
    std::uint8_t rx_trigger_;  // bytes, from FCR bits 7:6
    std::uint8_t lcr_, mcr_, scr_, acr_;
    std::uint8_t fdr_, ter_;

    std::deque<std::uint8_t> fifo_;
    bool shifting_;  // a frame is in the shift register
    Instant frame_end_;
    bool thre_interrupt_;  // the THRE source stands
    Cycles thre_due_;      // when it will, kNever if not waiting
    bool fifo_held_two_;   // since the last THRE

    std::deque<std::uint8_t> rx_line_;  // the far end's bytes; the front one is on the line
    Instant rx_end_;                    // when the front one has been received
    std::deque<std::uint8_t> rx_fifo_;
    bool overrun_;
    Instant rx_activity_;  // the receive FIFO's last, for the character timeout
    bool irq_line_ = false;  // as last raised; reset() lowers it
    Cycles last_lsr_read_;  // while no other access followed it
};

}  // namespace vboard
