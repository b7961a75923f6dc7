// --trace-exceptions: each exception entry and return of the shipped firmware
// (its SysTick, once a millisecond) in the trace, and none without it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "vboard_process.h"

namespace vboard_test {
namespace trace_exceptions_test {

const std::string kFirmware = FIRMWARE_ELF;

std::vector<nlohmann::json> exception_events(const std::string& trace) {
    std::vector<nlohmann::json> events;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        auto j = nlohmann::json::parse(line);
        if (j["event"].get<std::string>().starts_with("exception")) events.push_back(std::move(j));
    }
    return events;
}

TEST(TraceExceptions, PutsEachSysTickEntryAndReturnInTheTrace) {
    const Outcome run = run_vboard({"run", kFirmware, "--for", "10500us", "--trace", "-", "--trace-exceptions"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto events = exception_events(run.out);
    // A tick a millisecond once the firmware has started it: an entry and a
    // return each.
    ASSERT_GE(events.size(), 16u);
    EXPECT_EQ(events.size() % 2, 0u);
    std::uint64_t last_entry = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& e = events[i];
        EXPECT_EQ(e["event"], i % 2 == 0 ? "exception-entry" : "exception-return") << e;
        EXPECT_EQ(e["exception"], 15) << e;                  // SysTick
        EXPECT_EQ(e["exc_return"], 0xFFFF'FFF9u) << e;        // from and to thread mode on MSP
        EXPECT_EQ(e["tail_chained"], false) << e;
        if (i % 2 == 1) {
            EXPECT_EQ(e["to"], events[i - 1]["return_address"]) << e;
        } else {
            if (i > 0) {
                EXPECT_NEAR(e["t_ns"].get<double>() - double(last_entry), 1e6, 1e3) << e;
            }
            last_entry = e["t_ns"].get<std::uint64_t>();
        }
    }
}

TEST(TraceExceptions, AreLeftOutWithoutTheOptionWhichNeedsATrace) {
    const Outcome run = run_vboard({"run", kFirmware, "--for", "10ms", "--trace", "-"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(exception_events(run.out).empty());
    const Outcome alone = run_vboard({"run", kFirmware, "--for", "10ms", "--trace-exceptions"});
    EXPECT_EQ(alone.exit_code, 2);
    EXPECT_THAT(alone.err, ::testing::HasSubstr("--trace"));
}

}  // namespace trace_exceptions_test
}  // namespace vboard_test
