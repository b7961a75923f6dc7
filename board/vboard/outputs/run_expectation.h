// `vboard run --expect-text TEXT --fail-text TEXT` (and --expect-regex,
// --fail-regex, each as often as wanted): UART0 watched while the board
// runs. The expected texts and patterns must come in the order given, each
// after the one before it (see SerialMatch); once the last has come the run
// ends, exit 0. Any failure text or pattern, whenever it comes, ends the run
// at once, exit 1; so does a run that ends before the expected ones came.
// Only the end of the stream is kept: enough for the longest text, a
// pattern's line and the verdict's last bytes.
//
// A snapshot keeps where the watching had got to: the stream's end as kept,
// which of the expected texts had come and when, and how far each text had
// been searched, so that a text half sent before the snapshot's moment is
// met once its other half comes. A run loaded with other texts or patterns
// than the saved run's starts afresh, and says so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vboard/command_line/options.h"
#include "vboard/outputs/serial_match.h"
#include "vboard/run/attachment.h"

namespace vboard::cli {

class RunExpectation final : public Attachment {
public:
    // Throws UsageError for a pattern that is not a regular expression.
    RunExpectation(RunControl& run, const std::vector<SerialPattern>& expected,
                   const std::vector<SerialPattern>& failures);

    // UART0's bytes; one that settles the run ends it at once.
    void on_event(const BoardEvent& event) override;
    // A run that ended as asked (not by a fault or a signal) gets the verdict.
    int finish(const RunOutcome& outcome, int code) override;
    std::string_view snapshot_part() const override { return "expectation"; }
    void save_part(StateWriter& out) const override;
    void load_part(StateReader& in) override;

    // One byte from UART0 at virtual time `t_ns`; true when it settles the run.
    bool feed(std::uint8_t byte, std::uint64_t t_ns);
    bool settled() const { return settled_at_.has_value(); }

    struct Verdict {
        int exit_code;
        std::string message;  // for standard error, a line each; empty when there is nothing to say
    };
    // How the run that has lasted `run_ns` of virtual time has ended.
    Verdict verdict(std::uint64_t run_ns) const;

private:
    RunControl& run_;
    std::vector<SerialMatch::Awaited> expected_;
    std::vector<std::uint64_t> seen_at_;  // of the expected ones seen, in order
    std::vector<SerialMatch::Awaited> failures_;
    SerialMatch serial_;    // its cursor moves past each expected one seen
    SerialMatch anywhere_;  // the same stream, never taken from: a failure may straddle an expected one
    std::size_t keep_ = 0;  // of the stream
    std::optional<std::size_t> failed_;  // which failure came
    std::optional<std::uint64_t> settled_at_;
};

}  // namespace vboard::cli
