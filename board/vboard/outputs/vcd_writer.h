// The --vcd file: a Value Change Dump of the board's signals, for GTKWave,
// PulseView or sigrok-cli. In scope `board`:
//
//     LED1 .. LED8   wires, the levels of the LED pins (P1.28, P1.29, P1.31, P2.2 .. P2.6)
//     KEY            wire, the push-button's pin P1.20 (low while pressed)
//     TXD0, TXD1     wires, the UARTs' transmit lines: idle high, every start,
//                    data, parity and stop bit at its time
//     AD0_2          real, the analog input in volts
//     AOUT           real, the DAC's output in volts (0 while P0.26 does not select AOUT)
//     CCLK           real, the core clock in Hz
//
// The timescale is 100 ns: fine enough for the UARTs' bits (52 us at 19200
// baud), coarse enough that a logic analyser's software samples a long run
// at 10 MHz. Changes closer together than that share a time step, and only
// a signal's last value in a step is written.
//
// Changes reach the writer a little out of order (a frame is known at its
// start bit, its later bits lie ahead); they are held and written in time
// order once the run is past them.
//
// Where the writer has got to can be kept in a snapshot (position()): each
// signal's value at the moment, and the changes it knows of that lie ahead
// (the rest of a frame under way). A writer made from one starts its file
// with those values, as they were at that moment, and writes those changes
// in their time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "board.h"

namespace vboard::cli {

class VcdWriter final : public WaveformObserver {
public:
    static constexpr std::uint64_t kTimescaleNs = 100;
    static constexpr unsigned kSignalCount = 14;

    struct Position {
        std::array<double, kSignalCount> values{};
        std::vector<std::tuple<std::uint64_t, unsigned, double>> ahead;  // time step, signal, value
        template <class Self>
        static auto state(Self& s) { return std::tie(s.values, s.ahead); }
    };

    // Writes the header and the signals' values at the board's present time
    // to `out`, which stays the caller's: the board's, or those of `from`,
    // a position taken at this moment of an earlier run.
    VcdWriter(std::FILE* out, const Board& board, const std::optional<Position>& from = std::nullopt);

    // Where the writer is at the board's present time, to go on from.
    Position position() const;

    void pin_level(unsigned port, unsigned pin, bool level, Cycles when) override;
    void frame_sent(unsigned port, const Uart::FrameShape& frame, Cycles start) override;
    void analog_input(double volts, Cycles when) override;
    void analog_output(std::optional<double> millivolts, Cycles when) override;

    // Writes what lies further back than a slice before `now_ns`.
    void flush(std::uint64_t now_ns);
    // Writes everything held, and a last time step at `end_ns`.
    void finish(std::uint64_t end_ns);

private:
    enum Signal : unsigned { kLed1 = 0, kKey = 8, kTxd0 = 9, kTxd1 = 10, kAdc = 11, kAout = 12, kCclk = 13, kCount };
    static_assert(kCount == kSignalCount);

    void change(std::uint64_t t_ns, Signal signal, double value);
    void follow_clock();
    void write_until(std::uint64_t t_ns);
    void write_value(Signal signal, double value);

    std::FILE* out_;
    const Clock& clock_;
    // Held changes by time step, in order of arrival within a step.
    std::map<std::uint64_t, std::vector<std::pair<Signal, double>>> held_;
    double written_[kCount] = {};
    std::uint64_t written_step_ = 0;  // the last time step written
    std::size_t clock_segments_seen_ = 0;
};

}  // namespace vboard::cli
