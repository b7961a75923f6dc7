// `vboard run --expect-text / --fail-text`: a run that ends as soon as UART0
// has sent a text, and says by its exit code whether the expectation was met.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "vboard_process.h"

namespace vboard_test {
namespace {

using ::testing::HasSubstr;

const std::string kFirmware = FIRMWARE_ELF;

// The virtual time in "... seen at 0.302 s", in seconds; -1 when absent.
double seen_at(const std::string& err) {
    std::smatch m;
    if (!std::regex_search(err, m, std::regex(R"( seen at (\d+\.\d+) s\n)"))) return -1;
    return std::stod(m[1]);
}

TEST(ExpectText, EndsTheRunWithExitZeroSoonAfterTheTextArrives) {
    const ScratchDir scratch;
    const std::string events = scratch.write("events.txt", "300ms key down\n");
    const std::string serial = scratch.path("serial.bin");
    const Outcome run = run_vboard({"run", kFirmware, "--for", "10s", "--events", events, "--expect-text",
                                    "Led 1 On!", "--serial-out", serial});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("vboard: \"Led 1 On!\" seen at "));
    const double at = seen_at(run.err);
    EXPECT_GT(at, 0.3);
    EXPECT_LT(at, 0.4);  // far short of --for
    // The run stopped there: the line's last character had not gone yet.
    EXPECT_TRUE(read_file(serial).ends_with("Led 1 On!")) << read_file(serial).substr(350);
}

TEST(ExpectText, FindsTheBannersChineseDecodedAndItsGb2312Bytes) {
    const Outcome decoded = run_vboard({"run", kFirmware, "--for", "2s", "--expect-text", "欢迎光临"});
    EXPECT_EQ(decoded.exit_code, 0) << decoded.err;
    const Outcome raw = run_vboard({"run", kFirmware, "--for", "2s", "--expect-text", "\xbb\xb6\xd3\xad"});  // 欢迎
    EXPECT_EQ(raw.exit_code, 0) << raw.err;
    EXPECT_LT(seen_at(decoded.err), 0.2);
    EXPECT_LT(seen_at(raw.err), seen_at(decoded.err));
}

TEST(ExpectText, NotSeenByTheEndOfTheRunIsExitOneWithWhatCame) {
    const Outcome run = run_vboard({"run", kFirmware, "--for", "500ms", "--expect-text", "Led 1 On!"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.err, HasSubstr("vboard: \"Led 1 On!\" not seen in 500 ms of virtual time; last bytes seen: "));
    EXPECT_THAT(run.err, HasSubstr("开心多一点^_^        ****\\r\\n****"));
}

TEST(FailText, EndsTheRunWithExitOneAsSoonAsItArrives) {
    const Outcome run = run_vboard(
        {"run", kFirmware, "--for", "10s", "--expect-text", "Led 1 On!", "--fail-text", "Korvalendrasim"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.err, HasSubstr("vboard: failure text \"Korvalendrasim\" seen at "));
    EXPECT_LT(seen_at(run.err), 0.2);
}

TEST(FailText, AloneAndNeverSentTheRunEndsAsAskedWithExitZero) {
    const Outcome run = run_vboard({"run", kFirmware, "--for", "300ms", "--fail-text", "Led"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
}

TEST(ExpectText, AFaultIsStillExitThree) {
    const Outcome run = run_vboard(
        {"run", std::string(TEST_IMAGES_DIR) + "/fault_undefined.elf", "--for", "1s", "--expect-text", "x"});
    EXPECT_EQ(run.exit_code, 3) << run.err;
    EXPECT_THAT(run.err, HasSubstr("faulted"));
}

}  // namespace
}  // namespace vboard_test
