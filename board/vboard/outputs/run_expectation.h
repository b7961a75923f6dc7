// `vboard run --expect-text TEXT --fail-text TEXT`: UART0 watched while the
// board runs, for the run to end as soon as one of the texts has appeared
// (in the decoded text or the raw bytes; see SerialMatch), and to say how it
// ended: 0 the expected text came, 1 the failure text came first, or the run
// ended without the expected text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vboard/outputs/serial_match.h"
#include "vboard/run/attachment.h"

namespace vboard::cli {

class RunExpectation final : public Attachment {
public:
    RunExpectation(RunControl& run, std::optional<std::string> expect_text, std::optional<std::string> fail_text);

    // UART0's bytes; one that settles the run ends it at once.
    void on_event(const BoardEvent& event) override;
    // A run that ended as asked (not by a fault or a signal) gets the verdict.
    int finish(const RunOutcome& outcome, int code) override;

    // One byte from UART0 at virtual time `t_ns`; true when it settles the run.
    bool feed(std::uint8_t byte, std::uint64_t t_ns);
    bool settled() const { return settled_at_.has_value(); }

    struct Verdict {
        int exit_code;
        std::string message;  // for standard error; empty when there is nothing to say
    };
    // How the run that has lasted `run_ns` of virtual time has ended.
    Verdict verdict(std::uint64_t run_ns) const;

private:
    RunControl& run_;
    std::optional<SerialMatch::Awaited> expect_;
    std::optional<SerialMatch::Awaited> fail_;
    SerialMatch serial_;
    std::size_t keep_;  // of the stream, for the texts to match and the verdict to show
    bool failed_ = false;
    std::optional<std::uint64_t> settled_at_;
};

}  // namespace vboard::cli
