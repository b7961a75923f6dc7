// A UART's far end on the host, for a terminal program (picocom, minicom,
// screen), pyserial or a test script: a pseudo-terminal (`--serial pty`; with
// `pty:wait` the run starts once a client has opened it, so that it hears
// everything from reset on) or a TCP port on 127.0.0.1 (`--serial tcp:PORT`,
// one client at a time; a client that connects while another is there is
// closed at once; as with QEMU's `-serial tcp::PORT,server`, the run starts
// once the first client is there). Raw bytes both
// ways, as on a null-modem cable: what the UART sends goes to the client, what
// the client sends goes to the UART's receiver.
//
// Nothing blocks: the session hands over what the UART sent with send(),
// calls exchange() between its slices, and takes what the client sent with
// receive(). As on a line nobody listens to, bytes sent while no client is
// there are lost, and so are bytes a client does not read once 64 KiB wait
// for it. What a client sends waits in the host's buffers until the UART's
// line has room for it, so a fast writer is slowed down, not cut off.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vboard::cli {

struct SerialEndpoint {
    enum class Kind { Pty, Tcp } kind = Kind::Pty;
    std::uint16_t port = 0;  // Tcp; 0 for any free port
    bool wait = false;       // Pty: the run starts once a client has the terminal open
};

// "pty", "pty:wait" or "tcp:PORT". Throws UsageError naming `option`.
SerialEndpoint parse_serial_spec(std::string_view text, std::string_view option);

class SerialPort {
public:
    // Opens the pseudo-terminal or starts listening, for `label` ("UART0").
    // Throws UsageError naming `option`.
    static std::unique_ptr<SerialPort> open(const SerialEndpoint& endpoint, std::string_view option,
                                            std::string_view label);
    virtual ~SerialPort() = default;

    // Where a client connects: "/dev/pts/7", "127.0.0.1:5555".
    virtual std::string where() const = 0;
    // Returns once a client is there (a TCP port) or at once (a pty), or
    // when `give_up` says so.
    virtual void wait_for_client(const std::function<bool()>& give_up) { (void)give_up; }
    // Bytes for the client, written out by exchange().
    void send(std::string_view bytes);
    // Takes in a client, writes what waits for it, reads what it sent.
    virtual void exchange() = 0;
    // At most `max` of the bytes the client has sent, oldest first.
    std::string receive(std::size_t max);

protected:
    static constexpr std::size_t kMaxOutgoing = 64 * 1024;
    // Writes as much of the outgoing bytes to `fd` as it takes now; false
    // when the client has gone.
    bool write_out(int fd, bool socket);
    // Reads what `fd` has up to the limit of what waits to be received;
    // false when the client has gone.
    bool read_in(int fd);
    void drop_outgoing() { outgoing_.clear(); }

private:
    std::string outgoing_;
    std::string incoming_;
};

}  // namespace vboard::cli
