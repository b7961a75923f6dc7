/*
 * Sends framed packets over a loopback TCP socket and picks the server's replies out of the byte
 * stream. Bytes from receive() collect in buffer_; try_reply() takes packets from its front,
 * counting acknowledgements on the way, and reply() repeats that until a packet comes or the time
 * is up. Once the connection has ended closed_ stays true, but what is already in buffer_ is still
 * parsed.
 */
#include "rsp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "vboard/gdb/gdb_protocol.h"

namespace vboard_test {

using vboard::cli::gdb::checksum;
using vboard::cli::gdb::frame;
using vboard::cli::gdb::parse_number;

RspClient::RspClient(std::uint16_t port) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (socket_ < 0 || ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    // An acknowledgement and the next packet go at once, as GDB sends them.
    const int on = 1;
    ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

RspClient::~RspClient() { close(); }

void RspClient::close() {
    if (socket_ >= 0) ::close(socket_);
    // With -1 here a second call does nothing, so the destructor may follow an explicit close().
    socket_ = -1;
}

void RspClient::send_packet(std::string_view payload) { send_raw(frame(payload)); }

void RspClient::send_raw(std::string_view bytes) {
    // MSG_NOSIGNAL turns a send on a broken connection into an error instead of a SIGPIPE that
    // would kill the test program. A partial send counts as a failure too.
    if (::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("cannot send to the server");
}

bool RspClient::receive(std::chrono::milliseconds wait) {
    if (closed_) return false;
    pollfd in{socket_, POLLIN, 0};
    // A wait that runs out returns true: the result says that the connection is open, not that
    // bytes came.
    if (::poll(&in, 1, static_cast<int>(wait.count())) <= 0) return true;
    char bytes[4096];
    const ssize_t n = ::recv(socket_, bytes, sizeof bytes, 0);
    // 0 is the peer's orderly end; an error is taken as the end as well.
    if (n <= 0) {
        closed_ = true;
        return false;
    }
    buffer_.append(bytes, static_cast<std::size_t>(n));
    return true;
}

std::optional<std::string> RspClient::try_reply() {
    receive(std::chrono::milliseconds(0));
    while (!buffer_.empty() && buffer_[0] != '$') {
        if (buffer_[0] == '+') ++acks_;
        if (buffer_[0] == '-') ++nacks_;
        buffer_.erase(0, 1);
    }
    const std::size_t hash = buffer_.find('#');
    // Both checksum digits must be there: in "$OK#9a" the '#' is at 3, so 6 bytes are needed. A
    // shorter buffer stays as it is for the next call.
    if (hash == std::string::npos || buffer_.size() < hash + 3) return std::nullopt;
    const std::string payload = buffer_.substr(1, hash - 1);
    const auto sent = parse_number(buffer_.substr(hash + 1, 2));
    buffer_.erase(0, hash + 3);
    // The bad packet has already left the buffer, so after the '-' a later call can read the
    // server's second try.
    if (!sent || *sent != checksum(payload)) {
        ++bad_replies_;
        send_raw("-");
        return std::nullopt;
    }
    send_raw("+");
    return payload;
}

std::optional<std::string> RspClient::reply(std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (auto payload = try_reply()) return payload;
        // Tested after a try, so even a limit of 0 looks once at what has arrived.
        if (closed_ || std::chrono::steady_clock::now() > give_up) return std::nullopt;
        receive(std::chrono::milliseconds(50));
    }
}

bool RspClient::closed(std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    // Packets that arrive during this wait are kept in buffer_ for a later try_reply().
    while (receive(std::chrono::milliseconds(50)))
        if (std::chrono::steady_clock::now() > give_up) return false;
    return true;
}

}  // namespace vboard_test
