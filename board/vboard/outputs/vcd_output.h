// --vcd FILE: the board's signals as a Value Change Dump (vcd_writer.h),
// written as the run goes.
#pragma once

#include <optional>

#include "vboard/outputs/output_file.h"
#include "vboard/outputs/vcd_writer.h"
#include "vboard/run/attachment.h"

namespace vboard::cli {

class VcdOutput final : public Attachment {
public:
    VcdOutput(Board& board, const std::string& path);
    ~VcdOutput() override;

    void start() override;
    void turn(std::chrono::milliseconds) override { writer_->flush(board_.ns()); }
    int finish(const RunOutcome& outcome, int code) override;

private:
    Board& board_;
    OutputFile file_;
    std::optional<VcdWriter> writer_;
};

}  // namespace vboard::cli
