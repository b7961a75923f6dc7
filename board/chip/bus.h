// The peripheral bus: the register window of each model, and the accesses
// that reach them.
//
// The bus knows addresses; models know offsets. The CPU adapter hands each
// access the route whose window holds it, found without a search (by its
// 16 KiB slot); the rest of the peripheral space comes without one. An
// access that no model answers goes to the unhandled-access handler (the
// board decides between a report and a fault). An optional observer sees
// every access in order, for tests that check what the firmware wrote and
// when.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "chip/clock.h"
#include "chip/peripheral.h"

namespace vboard {

struct BusAccess {
    std::uint32_t address;
    unsigned width;
    std::uint32_t value;  // written, or read back
    bool write;
    Cycles when;
};

class Bus {
public:
    using Handler = std::function<void(const BusAccess&)>;
    struct Route {
        std::uint32_t base, size;
        Peripheral* model;
    };

    Bus(const Clock& clock, std::vector<Route> routes) : clock_(clock), routes_(std::move(routes)) {}

    const std::vector<Route>& routes() const { return routes_; }
    void set_unhandled_handler(Handler h) { unhandled_ = std::move(h); }
    void set_observer(Handler h) { observer_ = std::move(h); }
    // Whether an observer is told of every access (so no access may be left
    // out, not even a poll's repeat).
    bool observed() const { return static_cast<bool>(observer_); }
    // The route whose window holds `address`, if any.
    const Route* route_at(std::uint32_t address) const {
        for (const Route& r : routes_)
            if (address - r.base < r.size) return &r;
        return nullptr;
    }

    // An access at `address`, which lies in the page or pages the adapter
    // mapped for `route` (nullptr: in none).
    std::uint32_t read(const Route* route, std::uint32_t address, unsigned width) {
        if (route && address - route->base < route->size) {
            if (const auto value = route->model->read(address - route->base, width)) {
                if (observer_) observer_({address, width, *value, false, clock_.now()});
                return *value;
            }
        }
        report({address, width, 0, false, clock_.now()}, true);
        return 0;
    }
    void write(const Route* route, std::uint32_t address, unsigned width, std::uint32_t value) {
        const bool handled = route && address - route->base < route->size &&
                             route->model->write(address - route->base, width, value);
        if (handled && !observer_) return;
        report({address, width, value, true, clock_.now()}, !handled);
    }

private:
    void report(const BusAccess& access, bool unhandled) const {
        if (unhandled && unhandled_) unhandled_(access);
        if (observer_) observer_(access);
    }

    const Clock& clock_;
    const std::vector<Route> routes_;
    Handler unhandled_;
    Handler observer_;
};

}  // namespace vboard
