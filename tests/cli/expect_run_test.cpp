// `vboard run --expect-text / --fail-text`: a run that ends as soon as UART0
// has sent a text, and says by its exit code whether the expectation was met.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "vboard_process.h"

namespace vboard_test {
namespace expect_run_test {

using ::testing::HasSubstr;

const std::string kFirmware = FIRMWARE_ELF;

// The virtual time in "... seen at 0.302 s", in seconds; -1 when absent.
double seen_at(const std::string& err) {
    // Takes the first such line when there are several. The -1 passes a check for an upper bound,
    // so callers also check the exit code, the message or a lower bound.
    std::smatch m;
    if (!std::regex_search(err, m, std::regex(R"( seen at (\d+\.\d+) s\n)"))) return -1;
    return std::stod(m[1]);
}

TEST(ExpectText, EndsTheRunWithExitZeroSoonAfterTheTextArrives) {
    const ScratchDir scratch;
    const std::string events = scratch.write("events.txt", "300ms key down\n");
    const std::string serial = scratch.path("serial.bin");
    // The key goes down at 300 ms, so the text cannot be seen earlier, and the 10 s limit leaves a
    // wide gap between stopping on the text and running to the end.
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
    // The option is given as UTF-8 here, and matches once the UART's bytes are decoded.
    const Outcome decoded = run_vboard({"run", kFirmware, "--for", "2s", "--expect-text", "欢迎光临"});
    EXPECT_EQ(decoded.exit_code, 0) << decoded.err;
    // These four bytes are the first two of the four characters above, matched undecoded. They are
    // complete two characters sooner, which is why the raw run must report the earlier time.
    const Outcome raw = run_vboard({"run", kFirmware, "--for", "2s", "--expect-text", "\xbb\xb6\xd3\xad"});  // 欢迎
    EXPECT_EQ(raw.exit_code, 0) << raw.err;
    EXPECT_LT(seen_at(decoded.err), 0.2);
    EXPECT_LT(seen_at(raw.err), seen_at(decoded.err));
}

TEST(ExpectText, NotSeenByTheEndOfTheRunIsExitOneWithWhatCame) {
    // No events file, so no key is pressed and the text does not come.
    const Outcome run = run_vboard({"run", kFirmware, "--for", "500ms", "--expect-text", "Led 1 On!"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.err, HasSubstr("vboard: \"Led 1 On!\" not seen in 500 ms of virtual time; last bytes seen: "));
    // The last bytes are shown decoded, with control characters escaped: the message holds a
    // backslash and an r, not a carriage return.
    EXPECT_THAT(run.err, HasSubstr("开心多一点^_^        ****\\r\\n****"));
}

TEST(FailText, EndsTheRunWithExitOneAsSoonAsItArrives) {
    // The expectation is still open when the failure text arrives, and the run ends at once rather
    // than waiting for either the expected text or the 10 s.
    const Outcome run = run_vboard(
        {"run", kFirmware, "--for", "10s", "--expect-text", "Led 1 On!", "--fail-text", "Korvalendrasim"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.err, HasSubstr("vboard: failure text \"Korvalendrasim\" seen at "));
    EXPECT_LT(seen_at(run.err), 0.2);
}

TEST(FailText, AloneAndNeverSentTheRunEndsAsAskedWithExitZero) {
    // A failure text alone sets nothing to wait for, so reaching the end of the run counts as
    // success.
    const Outcome run = run_vboard({"run", kFirmware, "--for", "300ms", "--fail-text", "Led"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
}

// Two taps: "Led 1 On!\r\n" about 0.3 s in, "Led 2 On!\r\n" about 0.8 s.
const char* const kTwoTaps = "300ms tap\n800ms tap\n";

TEST(ExpectText, ManyComeInTheOrderGivenAcrossTextsAndPatterns) {
    const ScratchDir scratch;
    const std::string events = scratch.write("events.txt", kTwoTaps);
    // The pattern must come after the text: Led 1's own line does not count.
    const Outcome run = run_vboard({"run", kFirmware, "--for", "10s", "--events", events, "--expect-text", "Led 1 On!",
                                    "--expect-regex", "Led [0-9] On!\\r\\n"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The whole error output has to match, so these two lines are all of it, in this order. A
    // search that began again from the start for the pattern would report 0.3 s on the second
    // line, not 0.8. Patterns are shown between slashes, texts between quotes.
    EXPECT_THAT(run.err, ::testing::MatchesRegex("vboard: \"Led 1 On!\" seen at 0\\.3[0-9]{2} s\n"
                                                 "vboard: /Led \\[0-9\\] On!\\\\r\\\\n/ seen at 0\\.8[0-9]{2} s\n"));

    // Led 1's line came at 0.3 s, before the first expectation was met at 0.8 s, so it no longer
    // counts for the second, and the run goes on to its full 1 s.
    const Outcome reversed = run_vboard({"run", kFirmware, "--for", "1s", "--events", events, "--expect-text",
                                         "Led 2 On!", "--expect-text", "Led 1 On!"});
    EXPECT_EQ(reversed.exit_code, 1);
    EXPECT_THAT(reversed.err, ::testing::MatchesRegex("vboard: \"Led 2 On!\" seen at 0\\.8[0-9]{2} s\n"
                                                      "vboard: \"Led 1 On!\" not seen in 1 s of virtual time; .*\n"));
}

TEST(FailText, AnyOfManyEndsTheRunEvenAcrossAnExpectedText) {
    const ScratchDir scratch;
    const std::string events = scratch.write("events.txt", kTwoTaps);
    // Options for one run and a piece of what it must print. The last two cases give the same
    // options to check two lines of the same output; the leading newline in the last one puts the
    // failure after another line.
    struct Case {
        std::vector<std::string> options;
        std::string said;
    };
    const std::vector<Case> cases = {
        {{"--fail-text", "never", "--fail-regex", "Led [2-9]"}, "vboard: failure pattern /Led [2-9]/ seen at 0.8"},
        {{"--fail-text", "never", "--fail-text", "Led 2"}, "vboard: failure text \"Led 2\" seen at 0.8"},
        // "1 On" begins inside the expected "Led 1": it is still seen.
        {{"--expect-text", "Led 1", "--expect-text", "Led 2", "--fail-text", "1 On"},
         "vboard: \"Led 1\" seen at 0.3"},
        {{"--expect-text", "Led 1", "--expect-text", "Led 2", "--fail-text", "1 On"},
         "\nvboard: failure text \"1 On\" seen at 0.3"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"run", kFirmware, "--for", "2s", "--events", events};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Outcome run = run_vboard(args);
        EXPECT_EQ(run.exit_code, 1) << c.said;
        EXPECT_THAT(run.err, HasSubstr(c.said));
    }
}

TEST(ExpectRegex, ThatIsNoRegularExpressionIsBadUsage) {
    const Outcome run = run_vboard({"run", kFirmware, "--for", "1s", "--expect-regex", "Led ("});
    EXPECT_EQ(run.exit_code, 2);
    // Only the start is compared, since the reason after it may vary with the regular expression
    // library. Exit code 2 keeps bad usage apart from an unmet expectation, which is 1.
    EXPECT_THAT(run.err, ::testing::StartsWith("vboard: --expect-regex: \"Led (\" is not a regular expression: "));
}

TEST(ExpectText, AFaultIsStillExitThree) {
    const Outcome run = run_vboard(
        {"run", std::string(TEST_IMAGES_DIR) + "/fault_undefined.elf", "--for", "1s", "--expect-text", "x"});
    // The expected text was not met either, but the fault's 3 takes precedence over the 1 for
    // that.
    EXPECT_EQ(run.exit_code, 3) << run.err;
    EXPECT_THAT(run.err, HasSubstr("faulted"));
}

}  // namespace expect_run_test
}  // namespace vboard_test
