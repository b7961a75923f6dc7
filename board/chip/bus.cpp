/*
 * Routes each access to the first attached window that holds its address, passing the model an
 * offset, then reports it to the unhandled handler, if no model answered, and to the observer.
 */
#include "chip/bus.h"

namespace vboard {

void Bus::attach(std::uint32_t base, std::uint32_t size, Peripheral& model) {
    windows_.push_back({base, size, &model});
    models_.push_back(&model);
}

const Bus::Window* Bus::find(std::uint32_t address) {
    for (std::size_t i = 0; i < windows_.size(); ++i) {
        // Unsigned subtraction tests both ends at once: an address below the base wraps to a huge
        // offset and fails.
        if (address - windows_[i].base < windows_[i].size) {
            last_model_ = static_cast<int>(i);
            return &windows_[i];
        }
    }
    last_model_ = -1;
    return nullptr;
}

std::uint32_t Bus::read(std::uint32_t address, unsigned width) {
    const Window* w = find(address);
    std::optional<std::uint32_t> value;
    if (w) value = w->model->read(address - w->base, width);
    // Stamped after the model's read, which may itself move the clock.
    const BusAccess access{address, width, value.value_or(0), false, clock_.now()};
    if (!value && unhandled_) unhandled_(access);
    if (observer_) observer_(access);
    return access.value;
}

void Bus::write(std::uint32_t address, unsigned width, std::uint32_t value) {
    const Window* w = find(address);
    const bool handled = w && w->model->write(address - w->base, width, value);
    const BusAccess access{address, width, value, true, clock_.now()};
    if (!handled && unhandled_) unhandled_(access);
    if (observer_) observer_(access);
}

}  // namespace vboard
