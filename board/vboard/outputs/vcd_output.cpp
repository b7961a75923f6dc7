#include "vboard/outputs/vcd_output.h"

#include <algorithm>
#include <tuple>

namespace vboard::cli {

VcdOutput::VcdOutput(Board& board, const std::string& path) : board_(board), file_(path) {}

void VcdOutput::start() {
    // Every output is open by now; the header and the values at the start
    // come after what the file held is gone.
    file_.begin();
    writer_.emplace(file_.get(), board_, loaded_);
    board_.set_waveform_observer(&*writer_);
}

VcdOutput::~VcdOutput() { board_.set_waveform_observer(nullptr); }

int VcdOutput::finish(const RunOutcome&, int code) {
    writer_->finish(board_.ns());
    return file_.close_at_end(code);
}

// The run saves only once every attachment has started.
void VcdOutput::save_part(StateWriter& out) const { out(writer_->position()); }

void VcdOutput::load_part(StateReader& in) {
    loaded_ = VcdWriter::Position{};
    in(*loaded_);
    if (std::ranges::any_of(loaded_->ahead, [](const auto& c) { return std::get<1>(c) >= VcdWriter::kSignalCount; }))
        throw StateError("a signal this vboard does not write");
}

}  // namespace vboard::cli
