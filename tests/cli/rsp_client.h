// A small GDB remote protocol client for the tests, so that they need no GDB:
// packets with checksums and acknowledgements over a TCP connection to the
// server on the loopback interface.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vboard_test {

// A number as packets write addresses and lengths: hex, no leading zeros.
inline std::string packet_hex(std::uint32_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", n);
    return text;
}

class RspClient {
public:
    explicit RspClient(std::uint16_t port);  // connects to 127.0.0.1
    ~RspClient();
    RspClient(const RspClient&) = delete;
    RspClient& operator=(const RspClient&) = delete;

    void send_packet(std::string_view payload);  // framed with its checksum
    void send_raw(std::string_view bytes);       // a Ctrl-C, a '-', a bad packet
    void close();

    // The next packet from the server, its checksum checked and acknowledged:
    // at once from what has arrived, or waiting at most `limit` for it.
    // None when the limit passes or the server closes the connection first.
    std::optional<std::string> try_reply();
    std::optional<std::string> reply(std::chrono::milliseconds limit = std::chrono::seconds(60));
    // Whether the server has closed the connection, waiting at most `limit`.
    bool closed(std::chrono::milliseconds limit = std::chrono::seconds(60));

    unsigned acks() const { return acks_; }    // '+' from the server
    unsigned nacks() const { return nacks_; }  // '-'
    unsigned bad_replies() const { return bad_replies_; }

private:
    bool receive(std::chrono::milliseconds wait);  // false once closed

    int socket_ = -1;
    bool closed_ = false;
    std::string buffer_;
    unsigned acks_ = 0, nacks_ = 0, bad_replies_ = 0;
};

}  // namespace vboard_test
