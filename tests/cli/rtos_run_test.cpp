// The RTOS-shaped image (tests/images/rtos.c) through the program, fast and
// in real time: virtual time is the same in both, so the traces agree line
// for line over the span both runs cover.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "vboard_process.h"

namespace vboard_test {
namespace rtos_run_test {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kRtos = std::string(TEST_IMAGES_DIR) + "/rtos.elf";
constexpr std::uint64_t kRealtimeNs = 2'000'000'000;

// The trace's lines before `end_ns`.
std::vector<std::string> lines_before(const std::string& trace, std::uint64_t end_ns) {
    std::vector<std::string> out;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);)
        if (nlohmann::json::parse(line)["t_ns"].get<std::uint64_t>() < end_ns) out.push_back(line);
    return out;
}

std::string uart0_text(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        const nlohmann::json e = nlohmann::json::parse(line);
        if (e["event"] == "uart" && e["port"] == 0) text += static_cast<char>(e["byte"].get<int>());
    }
    return text;
}

TEST(RtosRun, TracesTheSameFastAndInRealTime) {
    const ScratchDir scratch;
    const std::string fast = scratch.path("fast.jsonl"), realtime = scratch.path("realtime.jsonl");
    const Outcome fast_run = run_vboard({"run", kRtos, "--fast", "--for", "10s", "--trace", fast});
    ASSERT_EQ(fast_run.exit_code, 0) << fast_run.err;
    EXPECT_THAT(fast_run.err, Not(HasSubstr("faulted")));
    const Outcome realtime_run = run_vboard({"run", kRtos, "--realtime", "--for", "2s", "--trace", realtime});
    ASSERT_EQ(realtime_run.exit_code, 0) << realtime_run.err;
    EXPECT_THAT(realtime_run.err, Not(HasSubstr("faulted")));

    const std::vector<std::string> fast_span = lines_before(read_file(fast), kRealtimeNs);
    const std::vector<std::string> realtime_span = lines_before(read_file(realtime), kRealtimeNs);
    EXPECT_EQ(fast_span, realtime_span);
    // The span holds the threads' work: the first 100 ticks' lines at least.
    const std::string text = uart0_text(realtime_span);
    EXPECT_TRUE(text.starts_with("rtos boot\r\n0 B waits\r\n0 A starts\r\n")) << text;
    EXPECT_THAT(text, HasSubstr("\r\n40 A pends\r\n40 B took 2\r\n40 A resumes\r\n"));
    EXPECT_THAT(text, HasSubstr("\r\n100 A: idle woke 99\r\n"));
    // The fast run went on to its ten seconds.
    EXPECT_THAT(uart0_text(lines_before(read_file(fast), UINT64_MAX)), HasSubstr("\r\n990 A\r\n"));
}

}  // namespace rtos_run_test
}  // namespace vboard_test
