// --gdb PORT: the GDB stub (gdb_server.h) attached to the run. While GDB
// holds the core (from the start, until its first continue; at a
// breakpoint, a Ctrl-C or a fault) virtual time stands still; a fault GDB
// looks at ends the run only once GDB has gone; GDB's kill ends the run.
// With a time to halt at (--halt-at), the run goes on without GDB until
// then, and a GDB that connects earlier waits for it: the core is held
// there, and GDB's first stop reply is that moment's.
#pragma once

#include <cstdint>
#include <optional>

#include "vboard/gdb/gdb_server.h"
#include "vboard/run/attachment.h"

namespace vboard::cli {

class GdbAttachment final : public Attachment {
public:
    // Listens, and says on standard error where. Throws UsageError.
    GdbAttachment(RunControl& run, std::uint16_t port, std::optional<std::uint64_t> halt_at_ns = std::nullopt);

    void turn(std::chrono::milliseconds wait) override;
    bool holds_core() const override { return reached() && server_->holds_board(); }
    bool take_stop(Stop end) override;
    bool keeps_fault_open() const override { return reached() && server_->has_client(); }
    std::string_view status_note() const override;
    bool shows_the_past() const override { return reached() && server_->in_past(); }
    // A client waiting for a stop hears that the run exited, and how.
    int finish(const RunOutcome& outcome, int code) override;

private:
    // The server is there and GDB's part of the run has begun.
    bool reached() const { return server_ && (!halt_at_ns_ || run_.board().ns() >= *halt_at_ns_); }

    RunControl& run_;
    std::optional<std::uint64_t> halt_at_ns_;
    std::optional<GdbServer> server_;  // none once GDB has ended the run
};

}  // namespace vboard::cli
