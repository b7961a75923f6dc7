#include "vboard/gdb/gdb_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "vboard/net/loopback_listener.h"

namespace vboard::cli {

namespace {

// How long a client turned away is waited for, for its first packet and then
// for its reading of the answer.
constexpr int kTurnAwayWaitMs = 200;

using namespace gdb;

// A client that takes no bytes for this long is gone.
constexpr int kSendTimeoutMs = 5000;

}  // namespace

GdbServer::GdbServer(Board& board, InputQueue& inputs, std::uint16_t port)
    : board_(board), stub_(board, inputs) {
    const LoopbackListener listener = listen_on_loopback("--gdb " + std::to_string(port), port, 1);
    listener_ = listener.fd;
    port_ = listener.port;
}

GdbServer::~GdbServer() {
    if (client_ >= 0) ::close(client_);
    if (listener_ >= 0) ::close(listener_);
}

void GdbServer::serve(std::chrono::milliseconds wait) {
    if (state_ == State::Killed) return;
    if (client_ < 0) {
        if (!accept_client(wait)) return;
        wait = std::chrono::milliseconds(0);  // what came with the connection
    } else {
        turn_away_others();
    }
    const std::optional<std::string> bytes = receive(wait);
    if (!bytes) return lose_client();
    for (Incoming& incoming : reader_.feed(*bytes)) take(std::move(incoming));
}

bool GdbServer::accept_client(std::chrono::milliseconds wait) {
    pollfd in{listener_, POLLIN, 0};
    if (::poll(&in, 1, static_cast<int>(wait.count())) <= 0) return false;
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client_ < 0) return false;
    // Packets are small and each waits for its answer: no batching.
    const int on = 1;
    ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    stub_.client_arrived();
    state_ = State::Halted;
    reader_ = PacketReader();
    last_reply_.clear();
    std::fprintf(stderr, "vboard: GDB connected\n");
    return true;
}

// One client at a time: another is told so by the connection's end.
void GdbServer::turn_away_others() {
    pollfd in{listener_, POLLIN, 0};
    if (listener_ < 0 || ::poll(&in, 1, 0) <= 0) return;
    const int other = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (other < 0) return;
    // An error reply to its first packet says why ("Remote failure reply:
    // E.the board is taken..."), and the close waits for it to be read: a
    // close with the client's bytes unread would reset the connection first.
    // GDB asks at once; the run waits a moment at most, and only for this.
    const auto read_some = [other](int wait_ms) {
        pollfd p{other, POLLIN, 0};
        char buffer[512];
        return ::poll(&p, 1, wait_ms) > 0 && ::recv(other, buffer, sizeof buffer, MSG_DONTWAIT) > 0;
    };
    read_some(kTurnAwayWaitMs);
    const std::string reply = "+" + gdb::frame("E.the board is taken: another GDB is connected (one client at a time)");
    ::send(other, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(other, SHUT_WR);
    while (read_some(kTurnAwayWaitMs)) {
    }
    ::close(other);
    std::fprintf(stderr, "vboard: another GDB was turned away: one client at a time\n");
}

std::optional<std::string> GdbServer::receive(std::chrono::milliseconds wait) {
    pollfd in{client_, POLLIN, 0};
    const int ready = ::poll(&in, 1, static_cast<int>(wait.count()));
    if (ready <= 0) return std::string();  // nothing yet, or a signal came
    char buffer[4096];
    const ssize_t n = ::recv(client_, buffer, sizeof buffer, 0);
    if (n > 0) return std::string(buffer, static_cast<std::size_t>(n));
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return std::string();
    return std::nullopt;
}

void GdbServer::take(Incoming incoming) {
    switch (incoming.kind) {
    case Incoming::Kind::Ack:
        break;
    case Incoming::Kind::Nack:
        write_all(last_reply_);
        break;
    case Incoming::Kind::BadChecksum:
        write_all("-");
        break;
    case Incoming::Kind::Interrupt:
        if (state_ == State::Running) board_.request_halt();
        break;
    case Incoming::Kind::Packet:
        write_all("+");
        if (state_ == State::Running) {
            // `monitor halt` halts as a Ctrl-C does: the stop reply, then its answer.
            if (GdbStub::is_halt_command(incoming.payload)) board_.request_halt();
            deferred_.push_back(std::move(incoming.payload));
        } else if (state_ == State::Halted || state_ == State::Free) {
            answer(incoming.payload);
        }
        break;
    }
}

// A continue leaves its stop to report_stop(), a kill leaves no reply.
void GdbServer::answer(std::string_view packet) {
    const GdbStub::Answer answer = stub_.answer(packet);
    for (const std::string& payload : answer.payloads) send(payload);
    switch (answer.next) {
    case GdbStub::Next::Halted: state_ = State::Halted; break;
    case GdbStub::Next::Run: state_ = State::Running; break;
    case GdbStub::Next::Free: state_ = State::Free; break;
    case GdbStub::Next::Unchanged: break;
    case GdbStub::Next::Detach: leave(State::Listening, "GDB detached; the run goes on"); break;
    case GdbStub::Next::Kill: leave(State::Killed, "GDB ended the run"); break;
    }
}

void GdbServer::report_stop(Stop end) {
    if (state_ == State::Free) {
        // A breakpoint or a fault with no continue awaiting it: the core is
        // held there, for the client to find.
        state_ = State::Halted;
        stub_.stopped(end);
        return;
    }
    if (state_ != State::Running) return;
    state_ = State::Halted;
    send(stub_.stopped(end));
    while (!deferred_.empty() && state_ == State::Halted) {
        const std::string packet = std::move(deferred_.front());
        deferred_.pop_front();
        answer(packet);
    }
}

void GdbServer::report_exit(int exit_code) {
    if (state_ == State::Running) send(GdbStub::exited(exit_code));
    leave(State::Killed, nullptr);
}

void GdbServer::send(std::string_view payload) {
    last_reply_ = frame(payload);
    write_all(last_reply_);
}

void GdbServer::write_all(std::string_view bytes) {
    while (!bytes.empty() && client_ >= 0) {
        const ssize_t n = ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd out{client_, POLLOUT, 0};
            if (::poll(&out, 1, kSendTimeoutMs) > 0) continue;
        }
        return lose_client();
    }
}

void GdbServer::lose_client() { leave(State::Listening, "GDB went away; the run goes on"); }

// The board runs on as without a debugger (Listening), or the run ends (Killed).
void GdbServer::leave(State state, const char* message) {
    stub_.client_left();
    deferred_.clear();
    if (client_ >= 0) ::close(client_);
    client_ = -1;
    if (state == State::Killed && listener_ >= 0) {
        ::close(listener_);
        listener_ = -1;
    }
    state_ = state;
    if (message) std::fprintf(stderr, "vboard: %s\n", message);
}

}  // namespace vboard::cli
