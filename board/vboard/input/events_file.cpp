/*
 * Translates between event lines and BoardInputs, in both directions. Reading, parse_events hands
 * each line to parse_event_line, which takes the time itself and leaves the rest to serial_input
 * for a UART or to parse_input for other inputs. Writing, recording_text puts header comments
 * before the lines event_lines makes of each input. The two sides must agree: what event_lines
 * writes has to be a form the reader takes.
 */
#include "vboard/input/events_file.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "vboard/command_line/value_text.h"
#include "vboard/input/serial_text.h"

namespace vboard::cli {

namespace {

constexpr std::string_view kSpace = " \t\r";

std::string_view trimmed(std::string_view text) {
    const auto start = text.find_first_not_of(kSpace);
    if (start == std::string_view::npos) return {};
    return text.substr(start, text.find_last_not_of(kSpace) - start + 1);
}

// "uart0 "hello\r"" or "uart1 hex 0d 0a", after the time: the text in quotes
// may hold a '#', so the comment is found after it.
BoardInput serial_input(unsigned port, std::string_view rest) {
    const std::string forms = "expected \"TIME uart" + std::to_string(port) + " \\\"TEXT\\\"\" or \"TIME uart" +
                              std::to_string(port) + " hex 0d 0a\"";
    BoardInput input{.kind = BoardInput::Kind::SerialBytes, .port = port};
    rest = trimmed(rest);
    if (rest.starts_with('"')) {
        // A backslash takes the next character with it, so an escaped quote does not end the text:
        // in "a\"b" the scan visits 1, 2, 4 and stops at the quote at 5. A backslash at the very
        // end can carry `end` past the size, hence >= below.
        std::size_t end = 1;
        while (end < rest.size() && rest[end] != '"') end += rest[end] == '\\' ? 2 : 1;
        if (end >= rest.size()) throw BadValue("the text has no closing quote");
        const std::string_view after = trimmed(rest.substr(end + 1));
        if (!after.empty() && !after.starts_with('#')) throw BadValue(forms + ": more after the text");
        input.bytes = unescape_text(rest.substr(1, end - 1));
        if (input.bytes.empty()) throw BadValue("the text is empty");
        return input;
    }
    const std::vector<std::string_view> words = split_words(rest.substr(0, rest.find('#')));
    if (words.empty() || words[0] != "hex") throw BadValue(forms);
    input.bytes = hex_bytes(std::span(words).subspan(1));
    return input;
}

// Bytes a line of serial input holds: "TIME uartN hex " and three
// characters a byte stay well within kMaxEventLine.
constexpr std::size_t kSerialBytesPerLine = 256;

}  // namespace

std::optional<std::string> recorded_image_digest(std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = trimmed(text.substr(0, end));
        // For a last line without a newline, `end` is already the size; min keeps remove_prefix
        // from going one past it.
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.starts_with(kImageDigestLead)) return std::string(trimmed(line.substr(kImageDigestLead.size())));
        if (!line.empty() && !line.starts_with('#')) break;
    }
    return std::nullopt;
}

std::string exact_volts(double volts) {
    // The shortest form of a double takes at most 24 characters, so to_chars has room enough and
    // `ec` needs no check.
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, volts);
    return std::string(text, end);
}

std::vector<std::string> event_lines(const BoardInput& input) {
    const std::string time = std::to_string(input.t_ns) + "ns ";
    switch (input.kind) {
    case BoardInput::Kind::KeyDown: return {time + "key down"};
    case BoardInput::Kind::KeyUp: return {time + "key up"};
    case BoardInput::Kind::Tap: return {time + "tap " + std::to_string(input.hold_ns) + "ns"};
    case BoardInput::Kind::Analog: return {time + "adc " + exact_volts(input.volts)};
    case BoardInput::Kind::Reset: return {time + "reset"};
    case BoardInput::Kind::SerialBytes: break;
    }
    std::vector<std::string> lines;
    // 600 bytes become three lines, of 256, 256 and 88 bytes; an input with no bytes gives no
    // line.
    for (std::size_t at = 0; at < input.bytes.size(); at += kSerialBytesPerLine) {
        std::string line = time + "uart" + std::to_string(input.port) + " hex";
        for (const char c : std::string_view(input.bytes).substr(at, kSerialBytesPerLine)) {
            char hex[4];
            // Where char is signed, a byte of 0x80 or more would be sign-extended without the cast
            // and print as ffffff80, cut short by the buffer.
            std::snprintf(hex, sizeof hex, " %02x", static_cast<unsigned char>(c));
            line += hex;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string recording_text(const Recording& recording, const std::string& path) {
    std::string text = "# vboard recording of " + recording.image_path + ", " + std::to_string(recording.end_ns) +
                       " ns of virtual time\n";
    text += std::string(kImageDigestLead) + to_hex(recording.image_sha256) + "\n";
    text += "# replay: vboard run " + recording.image_path + " --events " + path + " --for " +
            std::to_string(recording.end_ns) + "ns" + recording.replay_options + "\n";
    // A newline left in a note would put its remainder on a line without '#', which the reader
    // would take for an event.
    for (std::string note : recording.notes) {
        std::ranges::replace(note, '\n', ' ');  // one line each
        text += "# " + note + "\n";
    }
    std::vector<BoardInput> inputs = recording.inputs;
    // parse_events refuses times that go backwards. The order also lets the loop below stop at the
    // first input past the end; one at exactly end_ns is still written.
    std::ranges::stable_sort(inputs, {}, &BoardInput::t_ns);
    for (const BoardInput& input : inputs) {
        if (input.t_ns > recording.end_ns) break;
        for (const std::string& line : event_lines(input)) text += line + "\n";
    }
    return text;
}

std::optional<BoardInput> parse_event_line(std::string_view line) {
    // A '#' inside quoted text cuts the words short here, but for a UART only the time and the
    // name are taken from them: serial_input gets the rest of the uncut line.
    const std::vector<std::string_view> w = split_words(line.substr(0, line.find('#')));
    if (w.empty()) return std::nullopt;
    const std::uint64_t t_ns = parse_time_ns(w[0]);
    BoardInput input;
    if (w.size() > 1 && (w[1] == "uart0" || w[1] == "uart1")) {
        // The words are views into `line`, so the pointer difference is the offset just past the
        // UART's name: 8 in 4s uart0 "on".
        const std::size_t verb_end = static_cast<std::size_t>(w[1].data() + w[1].size() - line.data());
        input = serial_input(w[1] == "uart1" ? 1 : 0, line.substr(verb_end));
    } else {
        input = parse_input(std::span(w).subspan(1), "TIME ",
                            ", or bytes for a UART: TIME uart0 \"TEXT\" or TIME uart1 hex 0d 0a");
    }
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
        // Equal times pass, as they must for a long serial input that event_lines split over
        // several lines.
        if (!inputs.empty() && input->t_ns < inputs.back().t_ns)
            throw BadValue(where + "events must be in time order: this one is earlier than the one before it");
        inputs.push_back(*input);
    }
    // getline ends the loop at the end of the file and on a read error alike; bad() tells them
    // apart.
    if (in.bad()) throw BadValue(name + ": cannot read the file");
    return inputs;
}

}  // namespace vboard::cli
