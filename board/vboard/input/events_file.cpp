#include "vboard/input/events_file.h"

#include "vboard/command_line/value_text.h"

namespace vboard::cli {

std::optional<BoardInput> parse_event_line(std::string_view line) {
    line = line.substr(0, line.find('#'));
    const std::vector<std::string_view> w = split_words(line);
    if (w.empty()) return std::nullopt;
    const std::uint64_t t_ns = parse_time_ns(w[0]);
    BoardInput input = parse_input(std::span(w).subspan(1), "TIME ");
    input.t_ns = t_ns;
    return input;
}

std::vector<BoardInput> parse_events(std::istream& in, const std::string& name) {
    std::vector<BoardInput> inputs;
    std::string line;
    for (unsigned number = 1; std::getline(in, line); ++number) {
        const std::string where = name + ":" + std::to_string(number) + ": ";
        if (line.size() > kMaxEventLine)
            throw BadValue(where + "longer than " + std::to_string(kMaxEventLine) + " characters");
        std::optional<BoardInput> input;
        try {
            input = parse_event_line(line);
        } catch (const BadValue& e) {
            throw BadValue(where + e.what());
        }
        if (!input) continue;
        if (!inputs.empty() && input->t_ns < inputs.back().t_ns)
            throw BadValue(where + "events must be in time order: this one is earlier than the one before it");
        inputs.push_back(*input);
    }
    if (in.bad()) throw BadValue(name + ": cannot read the file");
    return inputs;
}

}  // namespace vboard::cli
