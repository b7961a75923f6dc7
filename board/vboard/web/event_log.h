// The board's events as the web page receives them: every event of the run,
// kept in order, as its JSON text (the schema of vboard/trace.h). The run
// appends; each page's stream reads on from where it is, so a page that
// falls behind, or joins late, catches up without losing anything.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace vboard::cli {

class EventLog {
public:
    void append(std::vector<std::string> events);
    // The events from index `from` on, at most `max` of them; waits up to
    // `timeout` for one when there are none yet. Empty on time-out, or
    // when the log is closed and read to its end.
    std::vector<std::string> read_from(std::size_t from, std::size_t max, std::chrono::milliseconds timeout);
    std::size_t size() const;
    // The run is over: readers stop waiting.
    void close();
    bool closed() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable grown_;
    std::vector<std::string> events_;
    bool closed_ = false;
};

}  // namespace vboard::cli
