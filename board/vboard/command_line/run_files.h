// The files a run or a suite names, checked before any is opened: no output
// may be one of the inputs (opening it for writing would empty it before it is
// read), nor another output (the two would write over each other), standard
// output included.
#pragma once

#include <string>
#include <vector>

#include "vboard/command_line/options.h"

namespace vboard::cli {

struct NamedFile {
    std::string role;  // "the image", "--trace"
    std::string path;
};

// Throws UsageError naming the options and the file. A device or a FIFO may
// be more than one output.
void check_files(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs);

// The same for `vboard run`'s files.
void check_run_files(const RunOptions& options);

}  // namespace vboard::cli
