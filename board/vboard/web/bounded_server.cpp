#include "vboard/web/bounded_server.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <list>
#include <system_error>
#include <thread>
#include <utility>

namespace vboard::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Set on the accepting thread while it closes a connection it could not
// start a thread for.
thread_local bool t_no_thread = false;

// A thread for each connection as it comes: the connections bound
// themselves (BoundedServer::Connections).
class ThreadPerConnection final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override {
        const std::lock_guard lock(mutex_);
        join_finished();
        const auto task = running_.insert(running_.end(), Task{.job = std::move(fn), .thread = {}});
        try {
            task->thread = std::thread([this, task] {
                task->job();
                const std::lock_guard done(mutex_);
                finished_.splice(finished_.end(), running_, task);
                if (running_.empty()) idle_.notify_all();
            });
        } catch (const std::system_error&) {
            // The job still closes its socket, here and at once.
            t_no_thread = true;
            task->job();
            t_no_thread = false;
            running_.erase(task);
        }
    }

    // The server has stopped accepting: its connections end on their own.
    void shutdown() override {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return running_.empty(); });
        join_finished();
    }

private:
    struct Task {
        std::function<void()> job;
        std::thread thread;
    };

    // A finished task's thread no longer needs the lock: it has returned or
    // is about to.
    void join_finished() {
        for (Task& t : finished_) t.thread.join();
        finished_.clear();
    }

    std::mutex mutex_;
    std::condition_variable idle_;
    std::list<Task> running_;
    std::list<Task> finished_;
};

// Waits until `until` for `events` on `sock`; true when they came.
bool poll_until(socket_t sock, short events, Clock::time_point until) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd p{.fd = sock, .events = events, .revents = 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX)));
        if (n >= 0 || errno != EINTR) return n > 0;
    }
}

void address_of(const sockaddr_storage& address, socklen_t length, std::string& ip, int& port) {
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service,
                      sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return;
    ip = host;
    std::from_chars(service, service + std::strlen(service), port);
}

// One connection's socket as the library reads and writes it: a request's
// reads end at its deadline or its budget of bytes, and the first write of
// an answer ends the connection's wait.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(socket_t sock, BoundedServer::Connections& connections, const BoundedServer::Limits& limits,
                     std::chrono::microseconds write_timeout)
        : sock_(sock), connections_(connections), limits_(limits), write_timeout_(write_timeout) {}
    ~ConnectionStream() override { end_wait(); }
    ConnectionStream(const ConnectionStream&) = delete;
    ConnectionStream& operator=(const ConnectionStream&) = delete;

    // Waits up to `idle` for the next request's first byte; false when none
    // comes, or when the connection is closed meanwhile.
    bool next_request(std::chrono::seconds idle) {
        key_ = connections_.begin_wait(sock_);
        if (key_ == 0) return false;
        if (begin_ == end_ && !poll_until(sock_, POLLIN, Clock::now() + idle)) return false;
        deadline_ = Clock::now() + limits_.request_time;
        budget_ = limits_.request_bytes;
        return true;
    }

    bool is_readable() const override { return begin_ < end_ || poll_until(sock_, POLLIN, deadline_); }
    bool is_writable() const override { return poll_until(sock_, POLLOUT, Clock::now() + write_timeout_); }

    ssize_t read(char* ptr, size_t size) override {
        if (budget_ == 0) return cut();
        if (begin_ == end_) {
            if (!poll_until(sock_, POLLIN, deadline_)) return cut();
            const ssize_t n = ::recv(sock_, buffer_, sizeof buffer_, 0);
            if (n <= 0) return n;
            begin_ = 0;
            end_ = static_cast<std::size_t>(n);
        }
        const std::size_t n = std::min({size, end_ - begin_, budget_});
        std::memcpy(ptr, buffer_ + begin_, n);
        begin_ += n;
        budget_ -= n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        end_wait();
        if (!is_writable()) return -1;
        return ::send(sock_, ptr, size, MSG_NOSIGNAL);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            address_of(address, length, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            address_of(address, length, ip, port);
    }
    socket_t socket() const override { return sock_; }

    // A read was refused: the request ran out of time or bytes, and what
    // follows on the connection is no request.
    bool was_cut() const { return cut_; }

private:
    ssize_t cut() {
        cut_ = true;
        return -1;
    }
    void end_wait() {
        if (key_ != 0) connections_.end_wait(std::exchange(key_, 0));
    }

    const socket_t sock_;
    BoundedServer::Connections& connections_;
    const BoundedServer::Limits& limits_;
    const std::chrono::microseconds write_timeout_;
    std::uint64_t key_ = 0;  // while it waits for its client
    Clock::time_point deadline_;
    std::size_t budget_ = 0;
    bool cut_ = false;
    char buffer_[4096];
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace

BoundedServer::BoundedServer(const Limits& limits) : limits_(limits), connections_(limits.connections) {
    new_task_queue = [] { return new ThreadPerConnection; };
}

std::uint16_t BoundedServer::bind(const std::string& host, std::uint16_t port) {
    const int bound = port == 0 ? bind_to_any_port(host) : bind_to_port(host, port) ? port : 0;
    if (bound <= 0 || ::listen(svr_sock_, static_cast<int>(limits_.connections)) != 0) return 0;
    return static_cast<std::uint16_t>(bound);
}

void BoundedServer::stop_now() {
    stop();
    connections_.stop();
}

bool BoundedServer::process_and_close_socket(socket_t sock) {
    bool ok = false;
    if (!t_no_thread && connections_.open()) {
        {
            ConnectionStream stream(sock, connections_, limits_,
                                    std::chrono::seconds(write_timeout_sec_) +
                                        std::chrono::microseconds(write_timeout_usec_));
            for (std::size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
                if (!stream.next_request(std::chrono::seconds(keep_alive_timeout_sec_))) break;
                bool closed = false;
                ok = process_request(stream, left == 1, closed, nullptr);
                if (!ok || closed || stream.was_cut()) break;
            }
        }  // no longer waiting, so not shut down by another thread once closed
        connections_.close();
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

bool BoundedServer::Connections::open() {
    const std::lock_guard lock(mutex_);
    if (stopping_) return false;
    if (open_ >= max_) {
        if (waiting_.empty()) return false;
        ::shutdown(waiting_.begin()->second, SHUT_RDWR);
        waiting_.erase(waiting_.begin());
    }
    ++open_;
    return true;
}

void BoundedServer::Connections::close() {
    const std::lock_guard lock(mutex_);
    --open_;
}

std::uint64_t BoundedServer::Connections::begin_wait(socket_t sock) {
    const std::lock_guard lock(mutex_);
    if (stopping_) return 0;
    const std::uint64_t key = next_key_++;
    waiting_.emplace(key, sock);
    return key;
}

void BoundedServer::Connections::end_wait(std::uint64_t key) {
    const std::lock_guard lock(mutex_);
    waiting_.erase(key);
}

void BoundedServer::Connections::stop() {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const auto& [key, sock] : waiting_) ::shutdown(sock, SHUT_RDWR);
    waiting_.clear();
}

}  // namespace vboard::cli
