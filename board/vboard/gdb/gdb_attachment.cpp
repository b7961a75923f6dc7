#include "vboard/gdb/gdb_attachment.h"

#include <cstdio>

namespace vboard::cli {

GdbAttachment::GdbAttachment(RunControl& run, std::uint16_t port) : run_(run) {
    server_.emplace(run.board(), run.inputs(), port);
    std::fprintf(stderr, "vboard: waiting for GDB on port %u\n", unsigned{server_->port()});
}

// While GDB holds the core it is given the run's wait; while the core runs
// for it, or while no client is connected, it is heard between slices, for a
// Ctrl-C or a new connection.
void GdbAttachment::turn(std::chrono::milliseconds wait) {
    if (!server_) return;
    server_->serve(wait);
    if (server_->state() == GdbServer::State::Killed) {
        server_.reset();
        run_.end_run();
    }
}

bool GdbAttachment::take_stop(Stop end) {
    if (!server_) return false;
    server_->report_stop(end);
    return true;
}

std::string_view GdbAttachment::status_note() const {
    if (!server_) return {};
    switch (server_->state()) {
    case GdbServer::State::Waiting: return "waiting for GDB";
    case GdbServer::State::Halted: return "GDB holds the core";
    default: return {};
    }
}

int GdbAttachment::finish(const RunOutcome&, int code) {
    if (server_) server_->report_exit(code);
    return code;
}

}  // namespace vboard::cli
