// The board's web page, served on 127.0.0.1 only (cpp-httplib):
//
//   GET /              the page, and its files (page_assets.h); /favicon.ico
//                      is its icon, favicon.svg
//   GET /events        Server-Sent Events: the run's events from the start, or
//                      from the Last-Event-ID header (or ?from=N) on, in order,
//                      in batches ("id: N" is the index after the batch's last
//                      event, "data: [event, ...]" in the trace's schema); and
//                      "event: status" messages with the virtual time, the
//                      real-time ratio, the speed, the inputs and whether
//                      GDB holds the core; "event: gap" ({"lost":N}) when
//                      events asked for are no longer kept
//   POST /control      one command (web_control.h), application/json
//   GET /snapshot      a snapshot of the run as it is, taken by the run's
//                      thread at its next turn, as a file to download:
//                      application/octet-stream, Content-Disposition
//                      attachment; filename="IMAGE-at-TIME.vbs". 503 when
//                      the run has ended, or gives no turn within 5 s
//
// A request whose Host header names another server is refused (403), so that
// a page from elsewhere cannot reach the board through a name that resolves
// to this machine. So are requests for /events, /control and /snapshot that
// a browser says come from another origin (the Origin header) or another
// site (Sec-Fetch-Site): another site's page cannot watch the run, which
// would set its pace, nor drive it, nor take its state. Requests without
// those headers (curl, scripts) are answered. No page may frame this one (X-Frame-Options and the
// Content-Security-Policy), so none can lay it under its own and take its
// clicks; and the page runs its own files alone.
//
// Slow clients cannot keep the page from its users: see bounded_server.h and
// the limits in web_server.cpp.
//
// The server's threads only read the log and the status and queue commands;
// the run's thread owns the board.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "vboard/web/bounded_server.h"
#include "vboard/web/event_log.h"
#include "vboard/web/page_server.h"
#include "vboard/web/web_control.h"

namespace vboard::cli {

// Whether a Host header names this server on `port`: 127.0.0.1 or localhost
// with the port, or without it when the port is HTTP's default (80), as
// browsers write it then.
bool is_own_host(std::string_view host, std::uint16_t port);
// Whether an Origin header names the page's own origin on `port`.
bool is_own_origin(std::string_view origin, std::uint16_t port);

class WebServer final : public PageServer {
public:
    // Listens on 127.0.0.1:port (0: any free port). Throws UsageError when it cannot.
    WebServer(EventLog& log, CommandQueue& commands, std::uint16_t port);
    ~WebServer() override;
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    std::uint16_t port() const override { return port_; }
    void set_status(std::string json) override;
    std::string status() const;
    int clients() const override { return clients_; }

private:
    void route();
    void stream_events(const httplib::Request& request, httplib::Response& response);
    void send_snapshot(httplib::Response& response);
    bool from_own_page(const httplib::Request& request) const;

    EventLog& log_;
    CommandQueue& commands_;
    BoundedServer server_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> listen_ended_{false};
    mutable std::mutex status_mutex_;
    std::string status_;
    std::atomic<int> clients_{0};
};

}  // namespace vboard::cli
