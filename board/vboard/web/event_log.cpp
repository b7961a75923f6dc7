#include "vboard/web/event_log.h"

#include <algorithm>

namespace vboard::cli {

void EventLog::append(std::vector<std::string> events) {
    if (events.empty()) return;
    {
        const std::lock_guard lock(mutex_);
        std::move(events.begin(), events.end(), std::back_inserter(events_));
    }
    grown_.notify_all();
}

std::vector<std::string> EventLog::read_from(std::size_t from, std::size_t max, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    grown_.wait_for(lock, timeout, [&] { return closed_ || events_.size() > from; });
    if (from >= events_.size()) return {};
    const std::size_t end = from + std::min(max, events_.size() - from);
    return {events_.begin() + static_cast<std::ptrdiff_t>(from), events_.begin() + static_cast<std::ptrdiff_t>(end)};
}

std::size_t EventLog::size() const {
    const std::lock_guard lock(mutex_);
    return events_.size();
}

void EventLog::close() {
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
    }
    grown_.notify_all();
}

bool EventLog::closed() const {
    const std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace vboard::cli
