// --serial-out FILE: UART0's bytes as sent, nothing added; "-" is standard
// output.
#pragma once

#include "vboard/outputs/output_file.h"
#include "vboard/run/attachment.h"

namespace vboard::cli {

// Picks the bytes sent on port 0 out of the board's events and passes them to the file one at a
// time; each turn flushes them, and closing the file at the end settles the exit status.
class SerialOutput final : public Attachment {
public:
    explicit SerialOutput(const std::string& path) : file_(path, true) {}

    void start() override { file_.begin(); }
    void on_event(const BoardEvent& e) override {
        if (e.kind == BoardEvent::Kind::Uart && e.port == 0) {
            const char byte = static_cast<char>(e.byte);
            file_.write({&byte, 1});
        }
    }
    void turn(std::chrono::milliseconds) override { file_.flush(); }
    int finish(const RunOutcome&, int code) override { return file_.close_at_end(code); }

private:
    OutputFile file_;
};

}  // namespace vboard::cli
