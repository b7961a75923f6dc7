// The files a run names, checked before any is opened: no output may be one
// of the inputs (opening it for writing would empty it before it is read), nor
// another output (the two would write over each other), standard output
// included.
#pragma once

#include "vboard/command_line/options.h"

namespace vboard::cli {

// Throws UsageError naming the options and the file.
void check_run_files(const RunOptions& options);

}  // namespace vboard::cli
