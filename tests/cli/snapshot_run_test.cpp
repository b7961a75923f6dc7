// Snapshots through the program: a run saved with --save-at and gone on with
// --load writes the rest of the trace of a run that never stopped, byte for
// byte; a snapshot whose header does not fit this vboard and image is refused
// with the field that differs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "vboard_process.h"

namespace vboard_test {
namespace snapshot_run_test {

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

// Moments inside the firmware's waits for the ADC and for THRE, during the
// banner, the key's message and the analog reports: a run that stops there
// to save goes on as if it had not stopped, which the ADC's reports after
// 400 ms show to the cycle.
TEST(SnapshotRun, SavingAtAnyMomentLeavesTheRunsTraceAsWithoutIt) {
    ScratchDir dir;
    const std::string events = dir.write("events.txt", "100ms key down\n150ms key up\n400ms adc 2.5\n");
    const auto trace_saving_at = [&](const std::string& moment) {
        std::vector<std::string> args = {"run", kFirmware, "--fast", "--for", "2s", "--events", events, "--trace",
                                         dir.path("trace.jsonl")};
        if (!moment.empty()) args.insert(args.end(), {"--save-at", moment, dir.path("moment.vbs")});
        const Outcome run = run_vboard(args);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        return read_file(dir.path("trace.jsonl"));
    };
    const std::string without = trace_saving_at("");
    for (const char* moment : {"402345ns", "1ms", "5ms", "100500us", "101ms", "105ms", "300ms", "1s"}) {
        SCOPED_TRACE(moment);
        EXPECT_EQ(trace_saving_at(moment), without);
    }
}

TEST(SnapshotRun, SaveAtAfterTheRunsEndIsReportedAndFails) {
    ScratchDir dir;
    const Outcome run =
        run_vboard({"run", kFirmware, "--fast", "--for", "100ms", "--save-at", "1s", dir.path("late.vbs")});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_THAT(run.err, HasSubstr("--save-at 1.000 s: the run ended at 0.100 s, before it"));
}

// The tap at 500 ms makes the firmware send "Led 1 On!\r\n" over 500.0 ..
// 505.7 ms, a byte every 0.52 ms at 19200 baud, each after a wait for THRE. A
// snapshot asked for at 502.0 ms, within such a wait, is taken where the
// wait ends, as " " enters the shift register: after "Led ", before "1".
constexpr const char* kTapEvents = "500ms tap\n";
constexpr const char* kMidText = "502000us";
constexpr std::uint64_t kMidStep = 5'020'000;  // 502.0 ms in the VCD's steps of 100 ns
constexpr std::uint64_t kCharacterSteps = 5'209;  // 10 bits at 19200 baud, rounded up

TEST(SnapshotRun, ExpectedTextHalfSentBeforeTheSnapshotIsMetByTheLoadedRun) {
    ScratchDir dir;
    const std::string events = dir.write("events.txt", kTapEvents);
    const std::string snapshot = dir.path("mid.vbs");
    const Outcome saved = run_vboard({"run", kFirmware, "--fast", "--for", "1s", "--events", events, "--expect-text",
                                      "Led 1 On!", "--save-at", kMidText, snapshot});
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    const Outcome loaded =
        run_vboard({"run", kFirmware, "--fast", "--for", "1s", "--load", snapshot, "--expect-text", "Led 1 On!"});
    EXPECT_EQ(loaded.exit_code, 0) << loaded.err;
    EXPECT_THAT(loaded.err, HasSubstr("\"Led 1 On!\" seen at 0.504"));
}

// Each signal's value at `step`: the last change at or before it.
std::map<char, std::string> values_at(const std::string& vcd, std::uint64_t step) {
    std::map<char, std::string> values;
    std::istringstream in(vcd);
    std::uint64_t at = 0;
    for (std::string line; std::getline(in, line) && at <= step;) {
        if (line.empty() || line[0] == '$') continue;
        if (line[0] == '#') at = std::stoull(line.substr(1));
        else if (at <= step) values[line.back()] = line.substr(0, line.size() - 1);
    }
    return values;
}

// The file from the first time step after `step` on.
std::string after_step(const std::string& vcd, std::uint64_t step) {
    std::istringstream in(vcd);
    std::string out;
    bool after = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '#' && !line.starts_with("#$")) after = after || std::stoull(line.substr(1)) > step;
        if (after) out += line + "\n";
    }
    return out;
}

TEST(SnapshotRun, LoadedRunsVcdStartsWithTheSignalsValuesAndGoesOnAsTheWholeRunsDid) {
    ScratchDir dir;
    const std::string events = dir.write("events.txt", kTapEvents);
    const std::string snapshot = dir.path("mid.vbs");
    ASSERT_EQ(run_vboard({"run", kFirmware, "--fast", "--for", "600ms", "--events", events, "--vcd",
                          dir.path("whole.vcd")}).exit_code, 0);
    ASSERT_EQ(run_vboard({"run", kFirmware, "--fast", "--for", "600ms", "--events", events, "--vcd",
                          dir.path("before.vcd"), "--save-at", kMidText, snapshot}).exit_code, 0);
    ASSERT_EQ(run_vboard({"run", kFirmware, "--fast", "--for", "600ms", "--load", snapshot, "--vcd",
                          dir.path("after.vcd")}).exit_code, 0);
    const std::string whole = read_file(dir.path("whole.vcd"));
    const std::string after = read_file(dir.path("after.vcd"));
    std::smatch moment;
    ASSERT_TRUE(std::regex_search(after, moment, std::regex("\n#([0-9]+)\n\\$dumpvars\n"))) << after;
    const std::uint64_t step = std::stoull(moment[1]);
    EXPECT_GE(step, kMidStep);
    EXPECT_LE(step, kMidStep + kCharacterSteps);  // no later than the wait for THRE it fell in ends
    const std::map<char, std::string> at_load = values_at(whole, step);
    EXPECT_EQ(at_load.at('j'), "0");  // TXD0 within a frame
    EXPECT_EQ(values_at(after, step), at_load);
    EXPECT_EQ(after_step(after, step), after_step(whole, step));
}

TEST(SnapshotRun, PartsOfOutputsTheLoadedRunLacksAreSkippedAndOnesTheSnapshotLacksStartAfresh) {
    ScratchDir dir;
    const std::string events = dir.write("events.txt", kTapEvents);
    const std::string with = dir.path("with.vbs");
    const std::string without = dir.path("without.vbs");
    ASSERT_EQ(run_vboard({"run", kFirmware, "--fast", "--for", "1s", "--events", events, "--expect-text", "Led 1 On!",
                          "--vcd", dir.path("saved.vcd"), "--save-at", kMidText, with}).exit_code, 0);
    ASSERT_EQ(run_vboard({"run", kFirmware, "--fast", "--for", "1s", "--events", events, "--save-at", kMidText,
                          without}).exit_code, 0);
    const Outcome skipped = run_vboard({"run", kFirmware, "--fast", "--for", "600ms", "--load", with});
    EXPECT_EQ(skipped.exit_code, 0) << skipped.err;
    // Afresh: only "1 On!" comes after the snapshot's moment.
    const Outcome afresh =
        run_vboard({"run", kFirmware, "--fast", "--for", "600ms", "--load", without, "--expect-text", "Led 1 On!"});
    EXPECT_EQ(afresh.exit_code, 1);
    EXPECT_THAT(afresh.err, HasSubstr("not seen"));
    const Outcome other =
        run_vboard({"run", kFirmware, "--fast", "--for", "600ms", "--load", with, "--expect-text", "1 On!"});
    EXPECT_EQ(other.exit_code, 0) << other.err;
    EXPECT_THAT(other.err, HasSubstr("the snapshot watched UART0 for other texts; the expectation starts afresh"));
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
    {"Format", [](std::string& b) { b[16] = 4; }, kFirmware,
     ": a snapshot of format 4; this vboard reads format 3"},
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

}  // namespace snapshot_run_test
}  // namespace vboard_test
