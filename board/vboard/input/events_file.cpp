#include "vboard/input/events_file.h"

#include "vboard/command_line/value_text.h"

namespace vboard::cli {

namespace {

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    constexpr std::string_view kSpace = " \t\r";
    while (true) {
        const auto start = line.find_first_not_of(kSpace);
        if (start == std::string_view::npos) return out;
        line.remove_prefix(start);
        const auto end = std::min(line.find_first_of(kSpace), line.size());
        out.push_back(line.substr(0, end));
        line.remove_prefix(end);
    }
}

}  // namespace

std::optional<TimedInput> parse_event_line(std::string_view line) {
    line = line.substr(0, line.find('#'));
    const std::vector<std::string_view> w = words(line);
    if (w.empty()) return std::nullopt;

    constexpr const char* kForms = "expected \"TIME key down\", \"TIME key up\" or \"TIME adc VOLTS\"";
    if (w.size() != 3) throw BadValue(kForms);
    TimedInput input;
    input.t_ns = parse_time_ns(w[0]);
    if (w[1] == "key") {
        input.kind = TimedInput::Kind::Key;
        if (w[2] == "down")
            input.key_down = true;
        else if (w[2] != "up")
            throw BadValue("the key goes \"down\" or \"up\", not \"" + std::string(w[2]) + "\"");
    } else if (w[1] == "adc") {
        input.kind = TimedInput::Kind::Adc;
        input.volts = parse_volts(w[2]);
    } else {
        throw BadValue("unknown input \"" + std::string(w[1]) + "\": " + kForms);
    }
    return input;
}

std::vector<TimedInput> parse_events(std::istream& in, const std::string& name) {
    std::vector<TimedInput> inputs;
    std::string line;
    for (unsigned number = 1; std::getline(in, line); ++number) {
        const std::string where = name + ":" + std::to_string(number) + ": ";
        if (line.size() > kMaxEventLine)
            throw BadValue(where + "longer than " + std::to_string(kMaxEventLine) + " characters");
        std::optional<TimedInput> input;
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
