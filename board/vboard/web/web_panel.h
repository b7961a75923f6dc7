// --web PORT: the board's page attached to the run. The board's events go
// into the page's log as they happen, the status (virtual time, real-time
// ratio, speed, inputs, what GDB is doing) is published between slices, and
// the page's commands come back to the run on its own thread: the board's
// inputs into the run's InputQueue, pause and speed kept here. While the
// page has paused the run the core is held; while a page watches, its speed
// sets the run's pace. A snapshot the page asks for is taken at the next
// turn, between slices.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vboard/run/attachment.h"
#include "vboard/web/event_log.h"
#include "vboard/web/page_server.h"
#include "vboard/web/web_control.h"

namespace vboard::cli {

class WebPanel final : public Attachment {
public:
    // Serves the page on 127.0.0.1:`port` (any free port for 0) and says on
    // standard error where. Throws UsageError.
    WebPanel(RunControl& run, std::uint16_t port, WebSpeed speed);
    // Closes the log, and lets the pages' streams finish sending it (a few
    // seconds at most).
    ~WebPanel() override;
    WebPanel(const WebPanel&) = delete;
    WebPanel& operator=(const WebPanel&) = delete;

    std::uint16_t port() const { return server_->port(); }

    void on_event(const BoardEvent& e) override;
    // The page's commands, waiting up to `wait` for one; then the events
    // since the last turn, and the status.
    void turn(std::chrono::milliseconds wait) override;
    bool holds_core() const override { return paused_; }
    std::optional<double> pace() const override;
    // The status as the run ended; a snapshot asked for from now on is refused.
    void stop() override;

private:
    void apply(const WebCommand& command);
    void publish(bool running);

    RunControl& run_;
    bool paused_ = false;
    WebSpeed speed_;
    EventLog log_;
    CommandQueue commands_;
    std::unique_ptr<PageServer> server_;
    std::vector<std::string> pending_;  // events not yet in the log
    // The real-time ratio over the last window of wall time.
    std::chrono::steady_clock::time_point window_wall_;
    std::uint64_t window_ns_ = 0;
    double ratio_ = 0;
    // Tells this run from an earlier one on the same port, whose page may
    // still be open and would resume from an index of that run's log.
    const std::uint64_t run_id_;
};

}  // namespace vboard::cli
