// --gdb PORT: the GDB stub (gdb_server.h) attached to the run. While GDB
// holds the core (from the start, until its first continue; at a
// breakpoint, a Ctrl-C or a fault) virtual time stands still; a fault GDB
// looks at ends the run only once GDB has gone; GDB's kill ends the run.
#pragma once

#include <optional>

#include "vboard/gdb/gdb_server.h"
#include "vboard/run/attachment.h"

namespace vboard::cli {

class GdbAttachment final : public Attachment {
public:
    // Listens, and says on standard error where. Throws UsageError.
    GdbAttachment(RunControl& run, std::uint16_t port);

    void turn(std::chrono::milliseconds wait) override;
    bool holds_core() const override { return server_ && server_->holds_board(); }
    bool take_stop(Stop end) override;
    bool keeps_fault_open() const override { return server_ && server_->has_client(); }
    std::string_view status_note() const override;
    // A client waiting for a stop hears that the run exited, and how.
    int finish(const RunOutcome& outcome, int code) override;

private:
    RunControl& run_;
    std::optional<GdbServer> server_;  // none once GDB has ended the run
};

}  // namespace vboard::cli
