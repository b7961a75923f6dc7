/*
 * Collects the queue's inputs in memory through a recorder callback and turns them into text in
 * finish(), once the length of the run is known.
 */
#include "vboard/outputs/record_output.h"

#include "vboard/input/events_file.h"

namespace vboard::cli {

namespace {

// The options a replay needs to do what the recorded run did.
std::string replay_options(const RunOptions& o) {
    // Each option brings its own leading space, so the text can be appended as it is: strict with
    // semihosting gives " --strict --semihosting", and none gives an empty text.
    std::string text;
    if (o.adc_volts != 0) text += " --adc " + exact_volts(o.adc_volts);
    if (o.strict) text += " --strict";
    if (o.semihosting) text += " --semihosting";
    if (o.load_path) text += " --load " + *o.load_path;
    return text;
}

}  // namespace

RecordOutput::RecordOutput(RunControl& run, const RunOptions& options)
    : board_(run.board()), queue_(run.inputs()), path_(*options.record_path), replay_options_(replay_options(options)), file_(path_) {
    queue_.set_recorder([this](const BoardInput& input) { inputs_.push_back(input); });
}

// The callback holds `this`, so the queue must let go of it before inputs_ is destroyed.
RecordOutput::~RecordOutput() { queue_.set_recorder(nullptr); }

int RecordOutput::finish(const RunOutcome& outcome, int code) {
    const Recording recording{.image_path = board_.image().path(),
                              .image_sha256 = board_.image().sha256(),
                              .end_ns = outcome.run_ns,
                              .replay_options = replay_options_,
                              .inputs = inputs_};
    file_.write(recording_text(recording, path_));
    return file_.close_at_end(code);
}

}  // namespace vboard::cli
