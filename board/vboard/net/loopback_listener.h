#pragma once
// A TCP listening socket on 127.0.0.1 only, never open to the network: the
// GDB stub's and the serial connections' ports.

#include <cstdint>
#include <string>

namespace vboard::cli {

struct LoopbackListener {
    int fd = -1;             // non-blocking, close-on-exec
    std::uint16_t port = 0;  // the one bound: what was asked, or the free one port 0 picked
};

// Throws UsageError "OPTION: cannot listen on 127.0.0.1:PORT: REASON".
LoopbackListener listen_on_loopback(const std::string& option, std::uint16_t port, int backlog);

}  // namespace vboard::cli
