// --coverage FILE: which lines of the firmware ran and which way its
// conditional branches went (coverage.h), written at the end of the run to
// FILE as an lcov tracefile, or as Cobertura XML for FILE.xml
// (coverage_report.h), its one test named after the image.
#pragma once

#include <string>

#include "coverage.h"
#include "image/line_table.h"
#include "vboard/outputs/output_file.h"
#include "vboard/run/attachment.h"

namespace vboard::cli {

class CoverageOutput final : public Attachment {
public:
    // Throws UsageError for an image without a line table, or a file that
    // cannot be written.
    CoverageOutput(Board& board, const std::string& path);
    ~CoverageOutput() override;

    void start() override { file_.begin(); }
    int finish(const RunOutcome& outcome, int code) override;

private:
    Board& board_;
    std::string path_;
    LineTable lines_;
    OutputFile file_;
    CoverageRecorder recorder_;
    bool observing_ = true;
};

// The image's line table, for --coverage; throws UsageError.
LineTable coverage_lines(const std::string& image);

}  // namespace vboard::cli
