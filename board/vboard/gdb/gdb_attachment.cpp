#include "vboard/gdb/gdb_attachment.h"

#include <cstdio>

#include "vboard/command_line/value_text.h"

namespace vboard::cli {

GdbAttachment::GdbAttachment(RunControl& run, std::uint16_t port, std::optional<std::uint64_t> halt_at_ns)
    : run_(run), halt_at_ns_(halt_at_ns) {
    server_.emplace(run.board(), run.inputs(), port);
    if (halt_at_ns_)
        std::fprintf(stderr, "vboard: the run goes on without GDB until %s of virtual time, and holds the core there\n",
                     format_seconds(*halt_at_ns_).c_str());
    // The line tools wait for (an editor's debug task), with or without a time.
    std::fprintf(stderr, "vboard: waiting for GDB on port %u\n", unsigned{server_->port()});
}

// While GDB holds the core it is given the run's wait; while the core runs
// for it, or while no client is connected, it is heard between slices, for a
// Ctrl-C or a new connection.
void GdbAttachment::turn(std::chrono::milliseconds wait) {
    if (!reached()) return;  // a client that came waits in the listener's queue
    server_->serve(wait);
    if (server_->state() == GdbServer::State::Killed) {
        server_.reset();
        run_.end_run();
    }
}

bool GdbAttachment::take_stop(Stop end) {
    if (!reached()) return false;
    server_->report_stop(end);
    return true;
}

std::string_view GdbAttachment::status_note() const {
    if (!reached()) return {};
    switch (server_->state()) {
    case GdbServer::State::Waiting: return "waiting for GDB";
    case GdbServer::State::Halted: return server_->in_past() ? "GDB looks at the past" : "GDB holds the core";
    default: return {};
    }
}

int GdbAttachment::finish(const RunOutcome&, int code) {
    if (server_) server_->report_exit(code);
    return code;
}

}  // namespace vboard::cli
