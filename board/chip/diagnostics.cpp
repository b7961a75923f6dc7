/*
 * Keeps each message in order and passes it to the sink if one is set, with a set of seen keys to
 * hold back repeats.
 */
#include "chip/diagnostics.h"

namespace vboard {

void Diagnostics::warn(std::string message) {
    // The sink goes first, because the move below empties the message.
    if (sink_) sink_(message);
    messages_.push_back(std::move(message));
}

void Diagnostics::warn_once(std::string_view key, std::string message) {
    if (once_.contains(key)) return;
    once_.emplace(key);
    warn(std::move(message));
}

void Diagnostics::guest_error(std::string_view model, std::string_view what) {
    // The key leaves out the kind of message, so one text from one model appears once, whichever
    // kind came first.
    const std::string key = std::string(model) + ": " + std::string(what);
    warn_once(key, std::string(model) + ": guest error: " + std::string(what));
}

void Diagnostics::unimplemented(std::string_view model, std::string_view what) {
    const std::string key = std::string(model) + ": " + std::string(what);
    warn_once(key, std::string(model) + ": not modelled: " + std::string(what));
}

bool Diagnostics::contains(std::string_view fragment) const {
    for (const auto& m : messages_)
        if (m.find(fragment) != std::string::npos) return true;
    return false;
}

}  // namespace vboard
