// Outputs that would overwrite an input or each other, told apart however the
// paths are written.
#include "vboard/command_line/run_files.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vboard::cli {
namespace {

RunOptions outputs(std::string serial_out, std::string trace) {
    RunOptions options;
    options.image = FIRMWARE_ELF;
    options.serial_out_path = std::move(serial_out);
    options.trace_path = std::move(trace);
    return options;
}

TEST(RunFiles, TwoSpellingsOfOneNewFileAreOneFile) {
    EXPECT_THROW(check_run_files(outputs("vboard-out.bin", "./vboard-out.bin")), UsageError);
    EXPECT_THROW(check_run_files(outputs("vboard-out.bin", "none/../vboard-out.bin")), UsageError);
}

TEST(RunFiles, TheImageUnderAnotherPathIsStillTheImage) {
    const std::filesystem::path image(FIRMWARE_ELF);
    const std::string other_path = (image.parent_path() / "." / image.filename()).string();
    EXPECT_THROW(check_run_files(outputs(other_path, "vboard-trace.jsonl")), UsageError);
}

TEST(RunFiles, DevicesAndDistinctFilesAreAccepted) {
    EXPECT_NO_THROW(check_run_files(outputs("/dev/null", "/dev/null")));
    EXPECT_NO_THROW(check_run_files(outputs("vboard-out.bin", "vboard-trace.jsonl")));
}

}  // namespace
}  // namespace vboard::cli
