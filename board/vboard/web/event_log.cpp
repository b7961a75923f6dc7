/*
 * Keeps event texts in one buffer shared by an appending thread and waiting readers, all under one
 * mutex. Readers hold their own index, and event indices and byte ends count from the run's start,
 * so forgetting old events leaves them valid.
 */
#include "vboard/web/event_log.h"

#include <algorithm>

namespace vboard::cli {

void EventLog::append(const std::vector<std::string>& events) {
    if (events.empty()) return;
    {
        const std::lock_guard lock(mutex_);
        for (const std::string& e : events) {
            text_ += e;
            text_ += ',';
            ends_.push_back(forgotten_bytes_ + text_.size());
        }
        if (text_.size() > max_bytes_) forget_older_half();
    }
    grown_.notify_all();
}

void EventLog::forget_older_half() {
    // At least one event goes, so a single text larger than the limit is dropped too.
    const std::size_t drop = std::max<std::size_t>(ends_.size() / 2, 1);
    const std::uint64_t end = ends_[drop - 1];
    text_.erase(0, end - forgotten_bytes_);
    forgotten_bytes_ = end;
    ends_.erase(ends_.begin(), ends_.begin() + static_cast<std::ptrdiff_t>(drop));
    first_ += drop;
}

EventLog::Batch EventLog::read_from(std::size_t from, std::size_t max, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    grown_.wait_for(lock, timeout, [&] { return closed_ || first_ + ends_.size() > from; });
    Batch batch;
    if (from < first_) {
        batch.lost = first_ - from;
        from = first_;
    }
    batch.first = from;
    const std::size_t end = first_ + ends_.size();
    if (from >= end || max == 0) return batch;
    batch.count = std::min(max, end - from);
    // An event starts where the one before it ends. With texts of 10 and 20 bytes the ends are 11
    // and 32; reading from index 1 copies 32 - 11 - 1 = 20 bytes.
    const std::uint64_t begin_byte = from == first_ ? forgotten_bytes_ : ends_[from - first_ - 1];
    const std::uint64_t end_byte = ends_[from - first_ + batch.count - 1];
    batch.json.assign(text_, begin_byte - forgotten_bytes_, end_byte - begin_byte - 1);  // without the last comma
    return batch;
}

std::size_t EventLog::size() const {
    const std::lock_guard lock(mutex_);
    return first_ + ends_.size();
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
