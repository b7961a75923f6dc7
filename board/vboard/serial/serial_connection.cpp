/*
 * Carries bytes between one UART and its host port. Transmitted bytes are queued by on_event and
 * leave at the next turn or stop; turn also moves received ones into the run's inputs.
 */
#include "vboard/serial/serial_connection.h"

#include <cstdio>

namespace vboard::cli {

SerialConnection::SerialConnection(RunControl& run, unsigned uart, const SerialEndpoint& endpoint,
                                   std::string_view option)
    : run_(run), uart_(uart) {
    const std::string label = "UART" + std::to_string(uart);
    port_ = SerialPort::open(endpoint, option, label);
    std::fprintf(stderr, "vboard: %s on %s\n", label.c_str(), port_->where().c_str());
}

void SerialConnection::start() {
    port_->wait_for_client([this] { return run_.ending(); });
}

void SerialConnection::on_event(const BoardEvent& e) {
    if (e.kind == BoardEvent::Kind::Uart && e.port == uart_) port_->send(std::string(1, static_cast<char>(e.byte)));
}

void SerialConnection::turn(std::chrono::milliseconds) {
    port_->exchange();
    const std::size_t pending = run_.board().uart(uart_).receive_pending();
    // With 200 bytes pending, at most 56 more are taken; at 256 none are, and they stay in the
    // port until the UART has read some.
    if (pending >= kLineAhead) return;
    std::string bytes = port_->receive(kLineAhead - pending);
    if (bytes.empty()) return;
    run_.inputs().push({.kind = BoardInput::Kind::SerialBytes, .port = uart_, .bytes = std::move(bytes)});
}

}  // namespace vboard::cli
