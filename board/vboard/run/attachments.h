// What the options attach to a run: one line each in attachments.cpp.
#pragma once

#include <memory>
#include <vector>

#include "vboard/command_line/options.h"
#include "vboard/run/attachment.h"

namespace vboard::cli {

// In the order the run serves them: the console first (what the firmware
// sent comes before anything said about it), the expectation before the
// files (it settles the exit status a file that failed may change), GDB
// last (it hears the exit status the others settled). Throws UsageError for an output that cannot
// be written or a port that cannot be opened.
std::vector<std::unique_ptr<Attachment>> make_attachments(const RunOptions& options, RunControl& run);

}  // namespace vboard::cli
