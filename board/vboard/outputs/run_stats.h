// --stats: what a run took, printed on standard error at its end: the
// virtual time, the core's cycles and instructions, the exceptions taken,
// the stack's high-water mark and the real-time ratio; and, when the
// watchdog reset the chip, how often and when last.
//
// The high-water mark is measured by painting: before the run the stack's
// region (from the initial SP in word 0 of the vector table down to the last
// variable below it) is filled with a pattern, and at the end the deepest
// byte that no longer holds it, down from the top and above the first 64
// bytes in a row that still do, marks the depth: a heap growing up from the
// variables' end into the same region is not counted as stack. Firmware that reads stack it
// never wrote sees the pattern, as it would see whatever a real chip's RAM
// held at power-up.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <string>

#include "board.h"
#include "vboard/run/attachment.h"

namespace vboard::cli {

class RunStats final : public Attachment {
public:
    // Paints the stack: after the image is loaded, before it runs.
    explicit RunStats(Board& board);
    // The lines to print, each ending in a newline.
    std::string report() const;

    void on_event(const BoardEvent& e) override {
        if (e.kind != BoardEvent::Kind::Reset || e.cause != ResetCause::Watchdog) return;
        ++watchdog_resets_;
        last_watchdog_reset_ns_ = e.t_ns;
    }
    int finish(const RunOutcome&, int code) override {
        std::fputs(report().c_str(), stderr);
        return code;
    }

private:
    const Board& board_;
    std::uint32_t stack_top_ = 0;
    std::uint32_t stack_floor_ = 0;
    std::chrono::steady_clock::time_point wall_start_;
    unsigned watchdog_resets_ = 0;
    std::uint64_t last_watchdog_reset_ns_ = 0;
};

}  // namespace vboard::cli
