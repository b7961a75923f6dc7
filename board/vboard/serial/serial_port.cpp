#include "vboard/serial/serial_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "vboard/net/loopback_listener.h"
#include "vboard/command_line/options.h"

namespace vboard::cli {

namespace {

// What a client has sent waits here, at most this much, until the UART's
// line takes it; the rest stays in the host's buffers.
constexpr std::size_t kMaxIncoming = 4096;

[[noreturn]] void fail(std::string_view option, const std::string& what) {
    throw UsageError(std::string(option) + ": cannot " + what + ": " + std::strerror(errno));
}

class PtyPort : public SerialPort {
public:
    PtyPort(std::string_view option, bool wait) : wait_(wait) {
        controller_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (controller_ < 0 || ::grantpt(controller_) != 0 || ::unlockpt(controller_) != 0)
            fail(option, "open a pseudo-terminal");
        const char* name = ::ptsname(controller_);
        if (!name) fail(option, "name the pseudo-terminal");
        path_ = name;
        // Raw, as a serial line is: no echo, no line editing, no CR/LF
        // translation, for clients that take the terminal as it is (cat).
        const int terminal = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios mode{};
        if (terminal < 0 || ::tcgetattr(terminal, &mode) != 0) fail(option, "set up " + path_);
        ::cfmakeraw(&mode);
        ::tcsetattr(terminal, TCSANOW, &mode);
        // Closed again, so that the controller side hangs up until a client
        // opens the terminal: that tells whether anybody listens.
        ::close(terminal);
    }
    ~PtyPort() override { ::close(controller_); }

    std::string where() const override { return path_; }

    // The controller side hangs up while no client has the terminal open.
    // The hang-up of the set-up's own close may come a moment after it, so
    // the wait sees it first (for a while at most: a client may have been
    // quicker), then waits for its end.
    void wait_for_client(const std::function<bool()>& give_up) override {
        if (!wait_) return;
        const auto hung_up = [this] {
            pollfd p{controller_, POLLIN | POLLOUT, 0};
            return ::poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP);
        };
        for (int i = 0; i < kSettleChecks && !hung_up(); ++i) ::poll(nullptr, 0, 10);
        while (hung_up() && !give_up()) ::poll(nullptr, 0, 50);
    }

    void exchange() override {
        pollfd p{controller_, POLLIN | POLLOUT, 0};
        if (::poll(&p, 1, 0) < 0 || (p.revents & POLLHUP)) {
            drop_outgoing();  // nobody has the terminal open
            return;
        }
        if (!write_out(controller_, false) || !read_in(controller_)) drop_outgoing();
    }

private:
    static constexpr int kSettleChecks = 50;  // of 10 ms each
    bool wait_;
    int controller_ = -1;
    std::string path_;
};

class TcpPort : public SerialPort {
public:
    TcpPort(std::uint16_t port, std::string_view option, std::string_view label) : label_(label) {
        const LoopbackListener listener = listen_on_loopback(std::string(option), port, 4);
        listener_ = listener.fd;
        port_ = listener.port;
    }
    ~TcpPort() override {
        if (client_ >= 0) ::close(client_);
        ::close(listener_);
    }

    std::string where() const override { return "127.0.0.1:" + std::to_string(port_); }

    void wait_for_client(const std::function<bool()>& give_up) override {
        while (client_ < 0 && !give_up()) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) exchange();
        }
    }

    void exchange() override {
        // The client first: one that has left makes room for the next.
        if (client_ >= 0 && (!write_out(client_, true) || !read_in(client_))) {
            ::close(client_);
            client_ = -1;
        }
        for (int fd; (fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
            if (client_ < 0) {
                client_ = fd;
                continue;
            }
            ::close(fd);
            std::fprintf(stderr, "vboard: %s: %s already has a client; closed another\n",
                         label_.c_str(), where().c_str());
        }
        if (client_ < 0) drop_outgoing();
    }

private:
    std::string label_;
    int listener_ = -1;
    int client_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace

SerialEndpoint parse_serial_spec(std::string_view text, std::string_view option) {
    if (text == "pty") return {SerialEndpoint::Kind::Pty, 0};
    if (text == "pty:wait") return {SerialEndpoint::Kind::Pty, 0, true};
    if (text.starts_with("tcp:")) {
        const std::string_view digits = text.substr(4);
        unsigned port = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size() && port <= 65535)
            return {SerialEndpoint::Kind::Tcp, static_cast<std::uint16_t>(port)};
    }
    throw UsageError(std::string(option) + ": \"" + std::string(text) +
                     "\" is neither pty, pty:wait nor tcp:PORT (PORT 0 to 65535)");
}

std::unique_ptr<SerialPort> SerialPort::open(const SerialEndpoint& endpoint, std::string_view option,
                                             std::string_view label) {
    if (endpoint.kind == SerialEndpoint::Kind::Pty) return std::make_unique<PtyPort>(option, endpoint.wait);
    return std::make_unique<TcpPort>(endpoint.port, option, label);
}

void SerialPort::send(std::string_view bytes) {
    outgoing_.append(bytes.substr(0, kMaxOutgoing - std::min(kMaxOutgoing, outgoing_.size())));
}

std::string SerialPort::receive(std::size_t max) {
    std::string taken = incoming_.substr(0, max);
    incoming_.erase(0, taken.size());
    return taken;
}

bool SerialPort::write_out(int fd, bool socket) {
    while (!outgoing_.empty()) {
        const ssize_t n = socket ? ::send(fd, outgoing_.data(), outgoing_.size(), MSG_NOSIGNAL)
                                 : ::write(fd, outgoing_.data(), outgoing_.size());
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        outgoing_.erase(0, static_cast<std::size_t>(n));
    }
    return true;
}

bool SerialPort::read_in(int fd) {
    while (incoming_.size() < kMaxIncoming) {
        char buffer[kMaxIncoming];
        const ssize_t n = ::read(fd, buffer, kMaxIncoming - incoming_.size());
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        incoming_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace vboard::cli
