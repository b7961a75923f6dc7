// --profile FILE: where the core's cycles went, by function, written at the
// end of the run to FILE, with the flame graph's folded stacks in
// FILE.folded (profiler.h).
#pragma once

#include <optional>

#include "profiler.h"
#include "vboard/outputs/output_file.h"
#include "vboard/run/attachment.h"

namespace vboard::cli {

class ProfileOutput final : public Attachment {
public:
    ProfileOutput(Board& board, const std::string& path);
    ~ProfileOutput() override;

    void start() override {
        report_.begin();
        folded_.begin();
    }
    int finish(const RunOutcome& outcome, int code) override;

private:
    Board& board_;
    OutputFile report_;
    OutputFile folded_;
    Profiler profiler_;
    bool observing_ = true;
};

}  // namespace vboard::cli
