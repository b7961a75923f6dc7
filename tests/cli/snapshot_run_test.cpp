// Snapshots through the program: a run saved with --save-at and gone on with
// --load writes the rest of the trace of a run that never stopped, byte for
// byte; a snapshot whose header does not fit this vboard and image is refused
// with the field that differs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "vboard_process.h"

namespace vboard_test {
namespace {

using ::testing::HasSubstr;

const std::string kFirmware = FIRMWARE_ELF;
const std::string kImages = TEST_IMAGES_DIR;

// Inputs around the moment saved, 1 s: a tap held across it (its release
// waits in the snapshot), one queued behind it, analog steps just before, at
// and just after it, and the key held from just after.
constexpr const char* kEvents =
    "500ms tap\n"
    "980ms tap\n"
    "990ms tap\n"
    "999ms adc 1.2\n"
    "1s adc 2.0\n"
    "1001ms adc 0.5\n"
    "1020ms key down\n"
    "1500ms key up\n";

TEST(SnapshotRun, LoadedRunWritesTheRestOfTheTraceOfARunThatWentOn) {
    ScratchDir dir;
    const std::string events = dir.write("events.txt", kEvents);
    const std::string snapshot = dir.path("at-1s.vbs");
    const Outcome whole = run_vboard({"run", kFirmware, "--fast", "--for", "2s", "--events", events, "--trace",
                                      dir.path("whole.jsonl")});
    const Outcome saved = run_vboard({"run", kFirmware, "--fast", "--for", "1s", "--events", events, "--trace",
                                      dir.path("before.jsonl"), "--save-at", "1s", snapshot});
    const Outcome loaded = run_vboard(
        {"run", kFirmware, "--fast", "--for", "2s", "--load", snapshot, "--trace", dir.path("after.jsonl")});
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
    const std::string after = read_file(dir.path("after.jsonl"));
    EXPECT_THAT(after, HasSubstr("\"event\":\"led\",\"led\":3,\"on\":true"));  // the tap held across
    EXPECT_EQ(read_file(dir.path("before.jsonl")) + after, read_file(dir.path("whole.jsonl")));
}

TEST(SnapshotRun, SaveAtAfterTheRunsEndIsReportedAndFails) {
    ScratchDir dir;
    const Outcome run =
        run_vboard({"run", kFirmware, "--fast", "--for", "100ms", "--save-at", "1s", dir.path("late.vbs")});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_THAT(run.err, HasSubstr("--save-at 1.000 s: the run ended at 0.100 s, before it"));
}

// The header's fields, at their places: the magic text (16 bytes), the
// format (u32 at 16), the vboard version (u64 length at 20, its text at 28),
// then the image's SHA-256.
struct Refusal {
    const char* name;
    std::function<void(std::string&)> change;
    std::string image;
    const char* message;
};

std::uint64_t version_length(const std::string& bytes) {
    std::uint64_t n = 0;
    for (int i = 7; i >= 0; --i) n = n << 8 | static_cast<std::uint8_t>(bytes[20 + i]);
    return n;
}

const Refusal kRefusals[] = {
    {"Magic", [](std::string& b) { b[0] = 'V'; }, kFirmware, ": not a vboard snapshot"},
    {"Format", [](std::string& b) { b[16] = 3; }, kFirmware,
     ": a snapshot of format 3; this vboard reads format 2"},
    {"Version", [](std::string& b) { b[28] = '9'; }, kFirmware, ": a snapshot of vboard 9"},
    {"ImageDigest", [](std::string& b) { b[28 + version_length(b)] ^= 1; }, kFirmware,
     ": a snapshot of another image (SHA-256 "},
    {"AnotherImage", [](std::string&) {}, kImages + "/echo.elf", ": a snapshot of another image (SHA-256 "},
    {"CutShort", [](std::string& b) { b.resize(b.size() - 1); }, kFirmware, ": cut short"},
    {"LongerThanItsEnd", [](std::string& b) { b += '\0'; }, kFirmware, ": more bytes after the snapshot's end"},
};

class SnapshotRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(SnapshotRefusal, NamesWhatDiffersAndRunsNothing) {
    ScratchDir dir;
    const std::string good = dir.path("good.vbs");
    ASSERT_EQ(run_vboard({"run", kFirmware, "--fast", "--for", "10ms", "--save-at", "10ms", good}).exit_code, 0);
    std::string bytes = read_file(good);
    GetParam().change(bytes);
    const std::string bad = dir.write("bad.vbs", bytes);
    const Outcome run = run_vboard({"run", GetParam().image, "--fast", "--for", "20ms", "--load", bad});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_THAT(run.err, HasSubstr(bad + GetParam().message));
    EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(Header, SnapshotRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vboard_test
