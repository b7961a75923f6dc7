/*
 * Watches the board's blocks from construction until finish(), then writes two files from the one
 * profile: the report at the given path and the stacks at that path plus ".folded".
 */
#include "vboard/outputs/profile_output.h"

#include "vboard/command_line/value_text.h"

namespace vboard::cli {

ProfileOutput::ProfileOutput(Board& board, const std::string& path)
    : board_(board),
      report_(path),
      folded_(path + ".folded"),
      profiler_(board.image().symbols(), board.clock().now()) {
    board.add_block_observer(&profiler_);
}

ProfileOutput::~ProfileOutput() {
    // Needed when finish() was not reached: the board would otherwise keep a pointer to a
    // destroyed profiler_.
    if (observing_) board_.remove_block_observer(&profiler_);
}

int ProfileOutput::finish(const RunOutcome&, int code) {
    board_.remove_block_observer(&profiler_);
    observing_ = false;
    profiler_.finish(board_.clock().now());
    std::fprintf(report_.get(), "# %s: %s of virtual time, %llu cycles; flame graph stacks in %s\n%s",
                 board_.image().path().c_str(), format_seconds(board_.ns()).c_str(),
                 static_cast<unsigned long long>(profiler_.total()), folded_.name().c_str(),
                 profiler_.report().c_str());
    const std::string folded = profiler_.folded();
    std::fwrite(folded.data(), 1, folded.size(), folded_.get());
    // The report's code is passed on to the second close, so that a failure of either file shows
    // in the exit status.
    return folded_.close_at_end(report_.close_at_end(code));
}

}  // namespace vboard::cli
