// One ordered record of what the firmware does on the board: every peripheral
// register access and every board event, numbered in the order they happened,
// for tests that check which came first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "board.h"

namespace vboard::testing {

class BoardTrace {
public:
    struct Access {
        BusAccess access;
        std::size_t seq;
    };
    struct Event {
        BoardEvent event;
        std::size_t seq;
    };

    explicit BoardTrace(Board& board) : board_(board) {
        board_.set_access_observer([this](const BusAccess& a) {
            accesses.push_back({a, seq_++});
            if (on_access) on_access(a);
        });
        board_.set_event_observer([this](const BoardEvent& e) { events.push_back({e, seq_++}); });
    }
    ~BoardTrace() {
        board_.set_access_observer(nullptr);
        board_.set_event_observer(nullptr);
    }
    BoardTrace(const BoardTrace&) = delete;
    BoardTrace& operator=(const BoardTrace&) = delete;

    void clear() {
        accesses.clear();
        events.clear();
    }

    std::vector<Access> writes_to(std::uint32_t address) const { return select(address, true); }
    std::vector<Access> reads_of(std::uint32_t address) const { return select(address, false); }

    std::vector<Event> events_of(BoardEvent::Kind kind) const {
        std::vector<Event> out;
        for (const Event& e : events)
            if (e.event.kind == kind) out.push_back(e);
        return out;
    }

    std::vector<Access> accesses;
    std::vector<Event> events;
    // Called after each access is recorded; may change the board's inputs.
    std::function<void(const BusAccess&)> on_access;

private:
    std::vector<Access> select(std::uint32_t address, bool write) const {
        std::vector<Access> out;
        for (const Access& a : accesses)
            if (a.access.address == address && a.access.write == write) out.push_back(a);
        return out;
    }

    Board& board_;
    std::size_t seq_ = 0;
};

}  // namespace vboard::testing
