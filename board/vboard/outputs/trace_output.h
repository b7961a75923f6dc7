// --trace FILE: every board event as a line of JSON (trace.h), as it happens;
// "-" is standard output. A scenario's trace file is one too.
#pragma once

#include "vboard/outputs/output_file.h"
#include "vboard/run/attachment.h"

namespace vboard::cli {

class TraceOutput final : public Attachment {
public:
    explicit TraceOutput(const std::string& path) : file_(path, true) {}

    // Every output is open by now: the file is emptied.
    void start() override { file_.begin(); }
    void on_event(const BoardEvent& event) override;
    void turn(std::chrono::milliseconds) override { file_.flush(); }
    int finish(const RunOutcome&, int code) override { return file_.close_at_end(code); }
    // For a trace outside a run (a scenario's): the message when it failed.
    std::optional<std::string> close() { return file_.close(); }

private:
    OutputFile file_;
};

}  // namespace vboard::cli
