// One scenario on a board of its own: the image loaded and reset, the steps
// carried out one after another in virtual time, the first step that does
// not hold ending the run. Nothing here reads the wall clock but the host
// time it reports; boards share nothing, so scenarios may run in threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coverage.h"
#include "image/image.h"
#include "vboard/scenario/scenario.h"

namespace vboard::cli {

struct ScenarioResult {
    bool passed = false;
    // Why not: "step 5 wait-serial "Led 2 On!": timed out after 2 s; received: ..."
    std::string failure;
    std::string failed_step;          // its kind ("wait-serial"); empty when passed
    unsigned failed_line = 0;         // its line in the file
    std::uint64_t virtual_ns = 0;     // since reset, at the end
    double host_seconds = 0;
    std::string serial;               // UART0's bytes, raw
    std::string serial_text;          // the same as the console shows it
    std::vector<std::string> warnings;  // the board's, about the firmware (an access no register answers)
    bool stopped = false;               // by the stop asked for, before it finished
    std::optional<Coverage> coverage;   // when asked for
};

// Where a failing scenario leaves what reproduces it: an events file of its
// inputs that `vboard run` replays to the same trace (its header gives the
// command), and a snapshot taken just before the failing step ran the board
// (after the inputs the step gave), which `vboard run --load` goes on from.
struct FailureFiles {
    std::string replay_path;
    std::string snapshot_path;
};

// Runs `scenario` on `image` (read once for every scenario of it); with `trace_path`, writes every board event
// there as --trace does; with `failure_files`, writes them when a step fails
// (and removes them when none does, so that none is left from before). Once `stop` is set (from another thread, or a signal
// handler) the scenario ends where it is, within a few milliseconds of
// virtual time, and the result says it was stopped. With `coverage_lines`,
// the image's line table, the result has the scenario's coverage. With
// `werror`, the board's first warning about the firmware fails the step
// under way. Throws UsageError for a trace file that cannot be written.
ScenarioResult run_scenario(const Scenario& scenario, const std::shared_ptr<const FlashImage>& image,
                            const std::optional<std::string>& trace_path = std::nullopt,
                            const std::atomic<bool>* stop = nullptr, const LineTable* coverage_lines = nullptr,
                            bool werror = false, const std::optional<FailureFiles>& failure_files = std::nullopt);

}  // namespace vboard::cli
