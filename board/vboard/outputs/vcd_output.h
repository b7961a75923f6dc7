// --vcd FILE: the board's signals as a Value Change Dump (vcd_writer.h),
// written as the run goes. A snapshot keeps the writer's position, so that
// a loaded run's file starts with the values the signals had at its moment
// and goes on with the changes already under way then (a frame's bits).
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
    std::string_view snapshot_part() const override { return "vcd"; }
    void save_part(StateWriter& out) const override;
    void load_part(StateReader& in) override;

private:
    Board& board_;
    OutputFile file_;
    std::optional<VcdWriter> writer_;
    std::optional<VcdWriter::Position> loaded_;  // to start from
};

}  // namespace vboard::cli
