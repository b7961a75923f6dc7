// Fuzz target: the events file parser, on any bytes as the file. It gives
// events in time order or a BadValue; nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "vboard/input/events_file.h"
#include "vboard/command_line/value_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        const auto events = vboard::cli::parse_events(in, "fuzz.txt");
        for (std::size_t i = 1; i < events.size(); ++i)
            if (events[i].t_ns < events[i - 1].t_ns) std::abort();
        for (const auto& e : events)
            if (e.kind == vboard::cli::BoardInput::Kind::Analog && !(e.volts >= 0 && e.volts <= 3.3)) std::abort();
    } catch (const vboard::cli::BadValue&) {
    }
    return 0;
}
