// The peripheral bus: routes each access inside the mapped peripheral windows
// to the model whose register window holds it, and reports the rest.
//
// The bus knows addresses; models know offsets. An access that no model
// answers goes to the unhandled-access handler (the board decides between a
// report and a fault). An optional observer sees every access in order, for
// tests that check what the firmware wrote and when.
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

    explicit Bus(const Clock& clock) : clock_(clock) {}

    void attach(std::uint32_t base, std::uint32_t size, Peripheral& model);
    void set_unhandled_handler(Handler h) { unhandled_ = std::move(h); }
    void set_observer(Handler h) { observer_ = std::move(h); }

    std::uint32_t read(std::uint32_t address, unsigned width);
    void write(std::uint32_t address, unsigned width, std::uint32_t value);

    const std::vector<Peripheral*>& models() const { return models_; }
    // Index in models() of the model the last access reached; -1 for none.
    int last_model() const { return last_model_; }

private:
    struct Window {
        std::uint32_t base, size;
        Peripheral* model;
    };
    const Window* find(std::uint32_t address);

    const Clock& clock_;
    std::vector<Window> windows_;
    std::vector<Peripheral*> models_;
    int last_model_ = -1;
    Handler unhandled_;
    Handler observer_;
};

}  // namespace vboard
