// --semihosting-out FILE: what the firmware writes to the semihosting
// console (SYS_WRITEC, SYS_WRITE0, SYS_WRITE), as written; "-" is standard
// output, instead of UART0's console. Without it the console shows the text
// (console_output.h).
#pragma once

#include "vboard/outputs/output_file.h"
#include "vboard/run/attachment.h"

namespace vboard::cli {

class SemihostingOutput final : public Attachment {
public:
    explicit SemihostingOutput(const std::string& path) : file_(path, true) {}

    void start() override { file_.begin(); }
    void on_event(const BoardEvent& e) override {
        if (e.kind == BoardEvent::Kind::Semihosting) file_.write(e.text);
    }
    void turn(std::chrono::milliseconds) override { file_.flush(); }
    int finish(const RunOutcome&, int code) override { return file_.close_at_end(code); }

private:
    OutputFile file_;
};

}  // namespace vboard::cli
