// --record FILE: every input of the run as the input queue takes it (the
// terminal's keys, the page's commands, GDB's resets and monitor inputs, the
// bytes serial clients send, the events file's own lines), written at the
// end of the run as an events file that `--events` replays: the same inputs
// at the same virtual times, and so the same trace. Its header names the
// image by its SHA-256 and gives the command that replays it, with the run's
// end as --for and the options that change what the board does (--adc,
// --strict, --semihosting, --load).
//
// The inputs are kept in memory until the end; the inputs a snapshot loaded
// with --load had waiting are the snapshot's, not recorded again.
#pragma once

#include <string>
#include <vector>

#include "vboard/command_line/options.h"
#include "vboard/outputs/output_file.h"
#include "vboard/run/attachment.h"

namespace vboard::cli {

class RecordOutput final : public Attachment {
public:
    // Takes every input `run`'s queue is given from now on.
    RecordOutput(RunControl& run, const RunOptions& options);
    ~RecordOutput() override;
    RecordOutput(const RecordOutput&) = delete;
    RecordOutput& operator=(const RecordOutput&) = delete;

    void start() override { file_.begin(); }
    int finish(const RunOutcome& outcome, int code) override;

private:
    const Board& board_;
    InputQueue& queue_;
    std::string path_;
    std::string replay_options_;
    OutputFile file_;
    std::vector<BoardInput> inputs_;
};

}  // namespace vboard::cli
