// The run's side of `vboard run --web PORT`: the board's events go into the
// page's log as they happen, the status (virtual time, real-time ratio,
// speed, inputs) is published between slices, and the page's commands come
// back to the run, which applies them to the board on its own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "board.h"
#include "vboard/web/event_log.h"
#include "vboard/web/web_control.h"
#include "vboard/web/web_server.h"

namespace vboard::cli {

class WebPanel {
public:
    WebPanel(std::uint16_t port, WebSpeed speed);
    // Closes the log, and lets the pages' streams finish sending it (a few
    // seconds at most).
    ~WebPanel();
    WebPanel(const WebPanel&) = delete;
    WebPanel& operator=(const WebPanel&) = delete;

    std::uint16_t port() const { return server_.port(); }
    // A browser has the page open (its event stream).
    bool watched() const { return server_.clients() > 0; }

    void on_event(const BoardEvent& e);
    // The analog input is not the firmware's doing, so the board has no event
    // for it: the run says when it sets it.
    void on_adc(std::uint64_t t_ns, double volts);
    // The events since the last call, and the status.
    void publish(const Board& board, bool running = true);
    std::vector<WebCommand> take_commands(std::chrono::milliseconds timeout) { return commands_.take(timeout); }

    bool paused = false;
    WebSpeed speed;

private:
    EventLog log_;
    CommandQueue commands_;
    WebServer server_;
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
