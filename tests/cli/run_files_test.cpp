// Outputs that would overwrite an input or each other, told apart however the
// paths are written; and a run refused for one output leaves the others as
// they were.
#include "vboard/command_line/run_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "vboard_process.h"

namespace vboard::cli {
namespace run_files_test {

// Only the image and these two outputs are set, so a refusal can come from nothing else.
RunOptions outputs(std::string serial_out, std::string trace) {
    RunOptions options;
    options.image = FIRMWARE_ELF;
    options.serial_out_path = std::move(serial_out);
    options.trace_path = std::move(trace);
    return options;
}

TEST(RunFiles, TwoSpellingsOfOneNewFileAreOneFile) {
    EXPECT_THROW(check_run_files(outputs("vboard-out.bin", "./vboard-out.bin")), UsageError);
    // The names must compare equal even when there is no directory "none" for the system to
    // resolve.
    EXPECT_THROW(check_run_files(outputs("vboard-out.bin", "none/../vboard-out.bin")), UsageError);
}

TEST(RunFiles, TheImageUnderAnotherPathIsStillTheImage) {
    const std::filesystem::path image(FIRMWARE_ELF);
    // Gives "dir/./name" for "dir/name": another string for the same existing file.
    const std::string other_path = (image.parent_path() / "." / image.filename()).string();
    EXPECT_THROW(check_run_files(outputs(other_path, "vboard-trace.jsonl")), UsageError);
}

TEST(RunFiles, NoOutputMayBeAnInputOrAnotherOutput) {
    using Output = std::optional<std::string> RunOptions::*;
    // Pointers to members let one loop set any of the four outputs: 4 x 2 = 8 clashes with an
    // input, then 4 x 3 = 12 with another output, which meets each pair from both sides.
    const Output all[] = {&RunOptions::serial_out_path, &RunOptions::trace_path, &RunOptions::vcd_path,
                          &RunOptions::profile_path};
    for (const Output output : all) {
        RunOptions options;
        options.image = FIRMWARE_ELF;
        options.events_path = "vboard-events.txt";
        for (const std::string& input : {options.image, *options.events_path}) {
            // The second input replaces the first in the same option, so each check has exactly
            // one clash.
            options.*output = input;
            EXPECT_THROW(check_run_files(options), UsageError) << input;
        }
        for (const Output other : all) {
            if (other == output) continue;
            // Starts from fresh options: a clash left over from the inputs above would make the
            // check throw whatever the two outputs were.
            RunOptions two;
            two.image = FIRMWARE_ELF;
            two.*output = two.*other = "vboard-out";
            EXPECT_THROW(check_run_files(two), UsageError);
        }
    }
    RunOptions folded;  // --profile FILE writes FILE.folded too
    folded.image = FIRMWARE_ELF;
    // The events file has the derived name and not the one given as the profile, so a check of the
    // option's own path alone would miss the clash.
    folded.events_path = "vboard-profile.folded";
    folded.profile_path = "vboard-profile";
    EXPECT_THROW(check_run_files(folded), UsageError);
}

TEST(RunFiles, DevicesAndDistinctFilesAreAccepted) {
    // Two outputs may share a device, though the same regular file twice is refused.
    EXPECT_NO_THROW(check_run_files(outputs("/dev/null", "/dev/null")));
    EXPECT_NO_THROW(check_run_files(outputs("vboard-out.bin", "vboard-trace.jsonl")));
}

TEST(RunFiles, AnOutputThatCannotBeOpenedLeavesTheOthersAsTheyWere) {
    const vboard_test::ScratchDir scratch;
    const std::string vcd = scratch.write("old.vcd", "an old waveform\n");
    const std::string profile = scratch.write("profile.txt", "an old profile\n");
    // A directory in the file's place makes the open fail for every user; permission bits would
    // not stop root.
    std::filesystem::create_directory(profile + ".folded");  // which cannot be written
    const std::string trace = scratch.path("new.jsonl");
    const vboard_test::Outcome run = vboard_test::run_vboard(
        {"run", FIRMWARE_ELF, "--for", "10ms", "--vcd", vcd, "--trace", trace, "--profile", profile});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err, "vboard: " + profile + ".folded: cannot write: Is a directory\n");
    // The waveform and the profile can be opened, and opening them for writing could have emptied
    // them. Their old text shows that neither was truncated before the run was refused.
    EXPECT_EQ(vboard_test::read_file(vcd), "an old waveform\n");
    EXPECT_EQ(vboard_test::read_file(profile), "an old profile\n");
    EXPECT_FALSE(std::filesystem::exists(trace));  // made for the run, and the run never began
}

}  // namespace run_files_test
}  // namespace vboard::cli
