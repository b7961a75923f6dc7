// --serial and --serial1: UARTn's line carried to a client on the host
// (serial_port.h). What the UART sends goes out between slices; what the
// client sends reaches the UART's receive line through the run's inputs,
// never more than kLineAhead bytes ahead of the receiver, so that a fast
// writer is slowed down rather than cut off.
#pragma once

#include <memory>

#include "vboard/run/attachment.h"
#include "vboard/serial/serial_port.h"

namespace vboard::cli {

class SerialConnection final : public Attachment {
public:
    static constexpr std::size_t kLineAhead = 256;

    // Opens the far end of UART`uart` and says on standard error where it
    // is. Throws UsageError naming `option`.
    SerialConnection(RunControl& run, unsigned uart, const SerialEndpoint& endpoint, std::string_view option);

    // A TCP port waits for its first client, so that it hears the run from reset.
    void start() override;
    void on_event(const BoardEvent& event) override;
    void turn(std::chrono::milliseconds) override;
    // What is left for the client, as far as it takes it now.
    void stop() override { port_->exchange(); }

private:
    RunControl& run_;
    unsigned uart_;
    std::unique_ptr<SerialPort> port_;
};

}  // namespace vboard::cli
