// UART0 (0x4000C000) and UART1 (0x40010000) of the LPC17xx, window 0x4000
// each: the 16550-style transmitter with its divisor latch, fractional
// divider and 16-byte transmit FIFO. 8-bit registers on 32-bit strides; an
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
// Modelling choices: DLL = DLM = 0 stops the transmitter (bytes wait in the
// FIFO); invalid fractional settings (DIVADDVAL >= MULVAL, MULVAL 0) mean no
// correction. A setting changed while a frame is on the line applies from the
// next frame.
//
// Not modelled: the receiver (RBR reads 0, no data ever ready), interrupts
// (IER is stored, IIR shows none pending), modem lines and loopback (UART1's
// MCR is stored, MSR reads 0), auto-baud, break, DMA, IrDA, RS-485, TXD1 on
// P0.15.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "chip/clock.h"
#include "chip/diagnostics.h"
#include "chip/peripheral.h"
#include "chip/pincon_model.h"
#include "chip/sc_model.h"

namespace vboard {

class Uart : public Peripheral {
public:
    using ByteSink = std::function<void(unsigned port, std::uint8_t byte, Cycles start)>;
    static constexpr std::size_t kFifoSize = 16;

    Uart(unsigned index, Clock& clock, Diagnostics& diag, const SystemControl& sc,
         const PinConnect& pincon, ByteSink sink);

    std::string_view name() const override { return name_; }
    std::optional<std::uint32_t> read(std::uint32_t offset, unsigned width) override;
    bool write(std::uint32_t offset, unsigned width, std::uint32_t value) override;
    Cycles next_event() const override;
    void sync() override;
    // A frame on the line is cut off; its byte was reported as it started.
    void reset() override;

    // Bits per second at the clock's present core frequency; 0 when stopped.
    double line_rate() const;
    std::uint32_t divisor() const { return 256u * dlm_ + dll_; }

private:
    // A moment on the line: whole cycles and a fraction of kSubcycles. Every
    // MULVAL (1..15) divides kSubcycles, so fractional bit times are exact.
    static constexpr std::uint64_t kSubcycles = 360360;
    struct Instant {
        Cycles whole = 0;
        std::uint64_t frac = 0;
        Cycles cycle() const { return whole + (frac != 0); }  // first whole cycle at or after
        Instant plus(std::uint64_t subcycles) const;
    };
    struct Fraction {
        unsigned mul, add;
    };

    bool powered() const;
    bool txd_selected() const;
    Fraction fraction() const;
    std::uint64_t frame_subcycles() const;
    bool transmitter_runs() const;
    void start_if_idle();
    void start_frame(Instant start);
    Cycles thre_at() const;
    std::optional<std::uint32_t> peek(std::uint32_t offset) const;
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
    std::uint8_t lcr_, mcr_, scr_, acr_;
    std::uint8_t fdr_, ter_;

    std::deque<std::uint8_t> fifo_;
    bool shifting_;  // a frame is in the shift register
    Instant frame_end_;
};

}  // namespace vboard
