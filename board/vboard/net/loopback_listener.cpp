#include "vboard/net/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vboard/command_line/options.h"

namespace vboard::cli {

LoopbackListener listen_on_loopback(const std::string& option, std::uint16_t port, int backlog) {
    const auto fail = [&](const std::string& what) {
        throw UsageError(option + ": cannot " + what + ": " + std::strerror(errno));
    };
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("open a socket");
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0) {
        // close() may change errno, so the reason is saved for the message fail builds.
        const int error = errno;
        ::close(fd);
        errno = error;
        fail("listen on 127.0.0.1:" + std::to_string(port));
    }
    // Port 0 lets the system choose, so the port is read back.
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return {fd, ntohs(address.sin_port)};
}

}  // namespace vboard::cli
