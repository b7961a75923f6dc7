// cpp-httplib's server with bounds that slow clients cannot outlast. The
// library's own time-outs hold for each read: a client sending a byte every
// few seconds never trips them, and each connection holds one of a fixed
// pool of threads, so a few dozen such clients stop the server for as long
// as they keep at it. Here:
//
//   - a request's head and body must all have come within `request_time` of
//     its first byte, and within `request_bytes`; one that has not is
//     answered 400 and its connection closed;
//   - a connection waits for its next request as long as the keep-alive
//     time-out at most;
//   - each connection has a thread of its own, so none waits in a queue
//     behind slow ones; and of at most `connections` open at once, a new one
//     closes the one that has waited longest for its request, which is a
//     slow or idle client's, never one being answered (past the bound with
//     every connection being answered, the new one is closed).
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace vboard::cli {

class BoundedServer final : public httplib::Server {
public:
    struct Limits {
        std::chrono::milliseconds request_time;
        std::size_t request_bytes;
        std::size_t connections;
    };
    explicit BoundedServer(const Limits& limits);

    // Binds to host:port, any free port for 0: the port, 0 when it cannot.
    // The library's listen backlog of 5 would leave a burst of connections
    // past it (a browser opens six at once) to wait a second for the kernel
    // to try again: the backlog here is the bound on connections.
    std::uint16_t bind(const std::string& host, std::uint16_t port);

    // stop(), and the connections that wait for a request are closed at
    // once rather than when their time is up.
    void stop_now();

    // The open connections, and those that wait for a request (from their
    // start, or the end of their last answer, until their next answer
    // begins), each with the time it began waiting.
    class Connections {
    public:
        explicit Connections(std::size_t max) : max_(max) {}
        // A new connection; false when it must be closed at once.
        bool open();
        void close();
        // `sock` waits for its client; 0 when the server is stopping, else
        // the key to end the wait with.
        std::uint64_t begin_wait(socket_t sock);
        void end_wait(std::uint64_t key);
        // Shuts every waiting connection down, and each that comes to wait.
        void stop();

    private:
        const std::size_t max_;
        std::mutex mutex_;
        std::size_t open_ = 0;
        std::uint64_t next_key_ = 1;  // increasing: the oldest wait comes first
        std::map<std::uint64_t, socket_t> waiting_;
        bool stopping_ = false;
    };

private:
    bool process_and_close_socket(socket_t sock) override;

    const Limits limits_;
    Connections connections_;
};

}  // namespace vboard::cli
