// The web page's event log: batches in order, and what a bounded log forgets.
#include "vboard/web/event_log.h"

#include <gtest/gtest.h>

namespace vboard::cli {
namespace event_log_test {

using namespace std::chrono_literals;

std::string event(int n) { return "{\"n\":" + std::to_string(n) + "}"; }

std::string joined(int from, int to) {
    std::string out;
    for (int i = from; i < to; ++i) out += (i > from ? "," : "") + event(i);
    return out;
}

TEST(EventLog, BatchesAreTheEventsInOrderCommaSeparated) {
    EventLog log;
    log.append({event(0), event(1), event(2)});
    log.append({event(3)});
    EXPECT_EQ(log.size(), 4u);

    const EventLog::Batch two = log.read_from(1, 2, 0ms);
    EXPECT_EQ(two.lost, 0u);
    EXPECT_EQ(two.first, 1u);
    EXPECT_EQ(two.count, 2u);
    EXPECT_EQ(two.json, joined(1, 3));
    EXPECT_EQ(log.read_from(0, 100, 0ms).json, joined(0, 4));
    EXPECT_EQ(log.read_from(4, 100, 0ms).count, 0u);
}

TEST(EventLog, WhenFullForgetsItsOlderHalfAndSaysHowManyAReaderMissed) {
    const std::size_t event_bytes = event(10).size() + 1;  // each kept with its comma
    EventLog log(10 * event_bytes);
    std::vector<std::string> events;
    for (int i = 10; i < 21; ++i) events.push_back(event(i));  // 11 events, all of two digits
    log.append(events);
    EXPECT_EQ(log.size(), 11u);

    const EventLog::Batch from_start = log.read_from(0, 100, 0ms);
    EXPECT_EQ(from_start.lost, 5u);  // the older half of 11
    EXPECT_EQ(from_start.first, 5u);
    EXPECT_EQ(from_start.json, joined(15, 21));
    const EventLog::Batch later = log.read_from(7, 2, 0ms);
    EXPECT_EQ(later.lost, 0u);
    EXPECT_EQ(later.json, joined(17, 19));
}

TEST(EventLog, ClosedLogEndsAWaitingReader) {
    EventLog log;
    log.close();
    const auto start = std::chrono::steady_clock::now();
    const EventLog::Batch none = log.read_from(0, 100, 20s);
    EXPECT_EQ(none.count, 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // at once, not after the time-out
    EXPECT_TRUE(log.closed());
}

}  // namespace event_log_test
}  // namespace vboard::cli
