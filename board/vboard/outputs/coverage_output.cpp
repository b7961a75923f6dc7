/*
 * Observes the board's blocks from construction until finish(), which writes the report. The board
 * is given the recorder's address, so the destructor removes it when finish() has not.
 */
#include "vboard/outputs/coverage_output.h"

#include <filesystem>

#include "vboard/command_line/options.h"
#include "vboard/outputs/coverage_report.h"

namespace vboard::cli {

LineTable coverage_lines(const std::string& image) {
    try {
        return LineTable::read(image);
    } catch (const LoadError& e) {
        throw UsageError(std::string("--coverage: ") + e.what());
    }
}

// The members are built in the header's order: the line table is read before the file is opened,
// so an image without one fails before any file is made.
CoverageOutput::CoverageOutput(Board& board, const std::string& path)
    : board_(board),
      path_(path),
      lines_(coverage_lines(board.image().path())),
      file_(path),
      recorder_(lines_, board.image(), board.clock().now()) {
    board.add_block_observer(&recorder_);
}

CoverageOutput::~CoverageOutput() {
    if (observing_) board_.remove_block_observer(&recorder_);
}

int CoverageOutput::finish(const RunOutcome&, int code) {
    board_.remove_block_observer(&recorder_);
    observing_ = false;
    recorder_.finish(board_.clock().now());
    const std::string name = std::filesystem::path(board_.image().path()).stem().string();
    const std::string report = coverage_report(path_, {{name, recorder_.coverage()}});
    file_.write(report);
    return file_.close_at_end(code);
}

}  // namespace vboard::cli
