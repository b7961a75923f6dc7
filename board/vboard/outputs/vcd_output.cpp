#include "vboard/outputs/vcd_output.h"

namespace vboard::cli {

VcdOutput::VcdOutput(Board& board, const std::string& path) : board_(board), file_(path) {}

void VcdOutput::start() {
    // Every output is open by now; the header and the values at the start
    // come after what the file held is gone.
    file_.begin();
    writer_.emplace(file_.get(), board_);
    board_.set_waveform_observer(&*writer_);
}

VcdOutput::~VcdOutput() { board_.set_waveform_observer(nullptr); }

int VcdOutput::finish(const RunOutcome&, int code) {
    writer_->finish(board_.ns());
    return file_.close_at_end(code);
}

}  // namespace vboard::cli
