// The board's events as the web page receives them: every event of the run,
// in order, as its JSON text (the schema of vboard/trace.h). The run appends;
// each page's stream reads on from where it is, so a page that falls behind,
// or joins late, catches up without losing anything.
//
// The texts are kept one after another in one buffer, about 60 bytes an
// event. So that a long run at full speed cannot take all the memory, the
// log keeps at most `max_bytes` of them: past that it forgets its older
// half, and a page that had not read those is told how many it missed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace vboard::cli {

class EventLog {
public:
    static constexpr std::size_t kDefaultMaxBytes = std::size_t{256} << 20;

    explicit EventLog(std::size_t max_bytes = kDefaultMaxBytes) : max_bytes_(max_bytes) {}

    void append(const std::vector<std::string>& events);

    struct Batch {
        std::size_t lost = 0;   // events before `first` asked for but no longer kept
        std::size_t first = 0;  // index of the batch's first event
        std::size_t count = 0;
        std::string json;       // the events, comma-separated: the inside of a JSON array
    };
    // The events from index `from` on (or from the oldest kept), at most
    // `max` of them; waits up to `timeout` for one when there are none yet.
    // Empty on time-out, or when the log is closed and read to its end.
    Batch read_from(std::size_t from, std::size_t max, std::chrono::milliseconds timeout);
    // The index the next event will have: how many the run has made.
    std::size_t size() const;
    // The run is over: readers stop waiting.
    void close();
    bool closed() const;

private:
    void forget_older_half();

    const std::size_t max_bytes_;
    mutable std::mutex mutex_;
    std::condition_variable grown_;
    std::string text_;                  // each event's JSON followed by a comma
    std::deque<std::uint64_t> ends_;    // where each kept event ends, counted from the run's first byte
    std::size_t first_ = 0;             // index of the oldest event kept
    std::uint64_t forgotten_bytes_ = 0; // bytes of the events no longer kept
    bool closed_ = false;
};

}  // namespace vboard::cli
