// Messages the models and the board raise about the firmware's use of the
// chip: accesses the chip does not define, features not modelled, choices the
// model had to make. They are collected in order and, when a sink is set,
// passed on as they arise (the command line prints them to standard error).
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vboard {

class Diagnostics {
public:
    using Sink = std::function<void(std::string_view)>;

    void set_sink(Sink sink) { sink_ = std::move(sink); }

    void warn(std::string message);
    // Warns only the first time `key` is seen.
    void warn_once(std::string_view key, std::string message);

    // What a model says about the firmware's use of it, once for each text:
    // "uart0: guest error: ..." for an access the chip does not define or a
    // use it leaves undefined, "uart0: not modelled: ..." for a feature the
    // model lacks.
    void guest_error(std::string_view model, std::string_view what);
    void unimplemented(std::string_view model, std::string_view what);

    const std::vector<std::string>& messages() const { return messages_; }
    bool contains(std::string_view fragment) const;

private:
    Sink sink_;
    std::vector<std::string> messages_;
    std::set<std::string, std::less<>> once_;
};

}  // namespace vboard
