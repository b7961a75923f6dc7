/*
 * Turns YAML text into a Scenario with its list of steps, and refuses unknown keys, duplicate keys
 * and malformed values with their place in the file. read_scenario loads the file and passes its
 * text to parse_scenario, which admits one document and gives the root to a Reader. The Reader
 * walks the top-level keys, then each step, whose name is looked up in kSteps and whose kind
 * decides how its value is read. The current line and step are kept in members that the fail
 * functions put into the ScenarioError, so they must be set before a value is read. The first
 * fault ends the reading.
 */
#include "vboard/scenario/scenario.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include "image/input_file.h"
#include "vboard/outputs/serial_match.h"
#include "vboard/command_line/value_text.h"
#include "vboard/input/serial_text.h"

namespace vboard::cli {

namespace {

struct StepName {
    std::string_view name;
    Step::Kind kind;
};
// The one table for both directions: the Reader finds a kind by its name, and step_name finds the
// name by its kind. A new kind needs a row here and a case in step_value. Keep the array size
// equal to the rows: a spare element would have an empty name, and an empty step name would match
// it.
constexpr std::array<StepName, 12> kSteps{{
    {"wait-serial", Step::Kind::WaitSerial},
    {"press", Step::Kind::Press},
    {"release", Step::Kind::Release},
    {"tap", Step::Kind::Tap},
    {"set-adc", Step::Kind::SetAdc},
    {"delay", Step::Kind::Delay},
    {"expect-leds", Step::Kind::ExpectLeds},
    {"expect-dac", Step::Kind::ExpectDac},
    {"expect-quiet", Step::Kind::ExpectQuiet},
    {"reset", Step::Kind::Reset},
    {"expect-exit", Step::Kind::ExpectExit},
    {"send-serial", Step::Kind::SendSerial},
}};

// Built from the table, so the error for an unknown step names whatever kSteps holds.
std::string list_of_steps() {
    std::string out;
    for (const StepName& s : kSteps) out += (out.empty() ? "" : ", ") + std::string(s.name);
    return out;
}

// Reads one file's nodes; every fault becomes "FILE:LINE: [step N (KIND): ]what".
class Reader {
public:
    explicit Reader(std::string path) : path_(std::move(path)) {}

    // Marks count lines from 0 and messages from 1. A node without a mark is reported at
    // fallback_line_, which the callers keep at the key or step being read. Being noreturn, it can
    // end the catch blocks below in functions that return a value.
    [[noreturn]] void fail(const YAML::Node& at, const std::string& what) const {
        const YAML::Mark mark = at.Mark();
        fail_at(mark.is_null() ? fallback_line_ : static_cast<unsigned>(mark.line) + 1, what);
    }
    [[noreturn]] void fail_at(unsigned line, const std::string& what) const {
        throw ScenarioError(path_ + ":" + std::to_string(line) + ": " + context_ + what);
    }

    Scenario scenario(const YAML::Node& root);

private:
    Step step(const YAML::Node& node, std::size_t number);
    void step_value(Step& s, const YAML::Node& value);
    void send_serial(Step& s, const YAML::Node& value);

    // Gives the text as it stands in the file, with no conversion to a number or a boolean. A
    // null, a list or a mapping is refused, so a key with nothing after it fails here.
    std::string scalar(const YAML::Node& node, const std::string& what) const {
        if (!node.IsScalar()) fail(node, what + " must be a single value");
        return node.Scalar();
    }
    // A BadValue knows nothing of the file, so it is caught here and thrown again with the node's
    // line and the key's name.
    std::uint64_t time(const YAML::Node& node, const std::string& what) const {
        try {
            return parse_time_ns(scalar(node, what));
        } catch (const BadValue& e) {
            fail(node, what + ": " + e.what());
        }
    }
    // Decimal only, as the values on the command line are: 0x10 is not 16.
    double number(const YAML::Node& node, const std::string& what, std::string_view unit) const {
        const std::string text = scalar(node, what);
        double value = 0;
        const char* end = text.data() + text.size();
        // The whole text must be used up: "12mV" stops at the m and is refused, as are a leading
        // blank or plus sign, which from_chars does not skip. It does read "inf" and "nan", which
        // the isfinite test then turns away.
        const auto [stop, error] = std::from_chars(text.data(), end, value);
        if (text.empty() || error != std::errc{} || stop != end || !std::isfinite(value))
            fail(node, what + ": " + quote_text(text) + " is not a number of " + std::string(unit));
        return value;
    }
    double volts(const YAML::Node& node, const std::string& what) const {
        const double value = number(node, what, "volts");
        try {
            // number has already refused anything but a finite number; what checked_volts refuses
            // is reported at this node too.
            return checked_volts(value, node.Scalar());
        } catch (const BadValue& e) {
            fail(node, what + ": " + e.what());
        }
    }

    // YAML leaves a key given twice to the reader: the second would win
    // unseen, and the scenario run would not be the one the file shows.
    void unique_keys(const YAML::Node& map) const {
        std::map<std::string, unsigned> first_lines;
        for (const auto& entry : map) {
            // emplace leaves an existing entry alone, so on a duplicate `first` still holds the
            // line of the earlier key.
            const auto [first, added] =
                first_lines.emplace(entry.first.Scalar(), static_cast<unsigned>(entry.first.Mark().line) + 1);
            if (!added)
                fail(entry.first, "duplicate key " + quote_text(first->first) + " (first on line " +
                                      std::to_string(first->second) + ")");
        }
    }

    std::string path_;
    std::string context_;         // "step 3 (tap): " while reading a step
    unsigned fallback_line_ = 1;  // for a node that is not in the file (a missing value)
};

// The keys may come in any order, so the required ones are noted as they are met and checked after
// the loop.
Scenario Reader::scenario(const YAML::Node& root) {
    if (!root.IsMap()) fail(root, "a scenario is a mapping with name: and steps:");
    Scenario s;
    s.path = path_;
    bool has_name = false, has_steps = false;
    unique_keys(root);
    for (const auto& entry : root) {
        const std::string key = entry.first.Scalar();
        const YAML::Node& value = entry.second;
        // Set before the value is read, so that a value with no mark of its own is reported at its
        // key.
        fallback_line_ = static_cast<unsigned>(entry.first.Mark().line) + 1;
        if (key == "name") {
            s.name = scalar(value, "name");
            if (s.name.empty()) fail(value, "name must not be empty");
            s.name_line = fallback_line_;
            has_name = true;
        } else if (key == "image") {
            // A relative image is taken from the scenario file's directory, not the working
            // directory: "fw.elf" in tests/a.yaml becomes "tests/fw.elf". An absolute path is
            // kept.
            const std::filesystem::path image = scalar(value, "image");
            s.image = (image.is_absolute() ? image : std::filesystem::path(path_).parent_path() / image).string();
        } else if (key == "adc") {
            s.adc_volts = volts(value, "adc");
        } else if (key == "timeout") {
            s.timeout_ns = time(value, "timeout");
        } else if (key == "semihosting") {
            // Compared as text, so other YAML spellings such as yes or True are refused.
            const std::string flag = scalar(value, "semihosting");
            if (flag != "true" && flag != "false") fail(value, "semihosting: is true or false");
            s.semihosting = flag == "true";
        } else if (key == "steps") {
            if (!value.IsSequence() || value.size() == 0) fail(value, "steps must be a list of at least one step");
            for (std::size_t i = 0; i < value.size(); ++i) s.steps.push_back(step(value[i], i + 1));
            // A key after the steps would otherwise have its faults reported under the last step.
            context_.clear();
            has_steps = true;
        } else {
            fail(entry.first, "unknown key " + quote_text(key) + " (keys: name, image, adc, timeout, semihosting, steps)");
        }
    }
    fallback_line_ = static_cast<unsigned>(root.Mark().line) + 1;
    if (!has_name) fail(root, "name: is required");
    if (!has_steps) fail(root, "steps: is required");
    return s;
}

// Accepts a bare name, or a mapping with exactly one entry. The context is set twice: only the
// number while the name is in doubt ("step 3: "), then the kind as well ("step 3 (tap): ") for
// faults in the value.
Step Reader::step(const YAML::Node& node, std::size_t number) {
    context_ = "step " + std::to_string(number) + ": ";
    fallback_line_ = static_cast<unsigned>(node.Mark().line) + 1;
    std::string name;
    YAML::Node value;  // null: none given
    if (node.IsScalar()) {
        name = node.Scalar();
    } else if (node.IsMap() && node.size() == 1) {
        name = node.begin()->first.Scalar();
        value = node.begin()->second;
    } else {
        fail(node, "a step is a name (press) or one name and its value (delay: 100ms)");
    }
    Step s;
    s.line = fallback_line_;
    const auto known = std::find_if(kSteps.begin(), kSteps.end(), [&](const StepName& k) { return k.name == name; });
    if (known == kSteps.end()) fail(node, "unknown step " + quote_text(name) + " (steps: " + list_of_steps() + ")");
    s.kind = known->kind;
    // Starts as the bare name; step_value appends the value, which gives the step's readable form.
    s.shown = name;
    context_ = "step " + std::to_string(number) + " (" + name + "): ";
    step_value(s, value);
    return s;
}

void Reader::step_value(Step& s, const YAML::Node& value) {
    // A key with nothing after it, as in "press:", counts as having no value, the same as the bare
    // name.
    const bool given = value.IsDefined() && !value.IsNull();
    const std::string name = s.shown;
    const auto needs_value = [&](const char* what) {
        // Reported at the step's own line, since a value that was not given has no place in the
        // file.
        if (!given) fail_at(s.line, std::string("needs ") + what);
    };
    switch (s.kind) {
    case Step::Kind::Press:
    case Step::Kind::Release:
    case Step::Kind::Reset:
        if (given) fail(value, "takes no value");
        return;
    case Step::Kind::WaitSerial:
        needs_value("the text to wait for");
        if (value.IsMap()) {
            bool has_text = false;
            unique_keys(value);
            for (const auto& entry : value) {
                const std::string key = entry.first.Scalar();
                if (key == "text" || key == "regex") {
                    // One flag serves both keys, so text: with regex: is refused in either order;
                    // the same key twice was caught by unique_keys.
                    if (has_text) fail(entry.first, "give text: or regex:, not both");
                    s.text = scalar(entry.second, key);
                    s.regex = key == "regex";
                    has_text = true;
                } else if (key == "timeout") {
                    s.timeout_ns = time(entry.second, "timeout");
                } else {
                    fail(entry.first, "unknown key " + quote_text(key) + " (keys: text, regex, timeout)");
                }
            }
            if (!has_text) fail(value, "text: or regex: is required");
        } else {
            s.text = scalar(value, "the text");
        }
        if (s.text.empty()) fail(value, "the text must not be empty");
        if (s.regex) {
            try {
                // Building the pattern here makes a bad expression a fault of the file, with its
                // line, while the scenario is being read.
                s.shown += " " + shown_awaited(SerialMatch::pattern(s.text));
            } catch (const std::regex_error& e) {
                fail(value, quote_text(s.text) + " is not a regular expression: " + e.what());
            }
        } else {
            s.shown += " " + quote_text(s.text);
        }
        return;
    case Step::Kind::Tap:
        // The hold is optional; the default is used but not shown, so the step reads as it was
        // written.
        s.ns = given ? time(value, "the hold") : kTapHoldNs;
        if (given) s.shown += " " + value.Scalar();
        return;
    case Step::Kind::Delay:
    case Step::Kind::ExpectQuiet:
        needs_value("a time (100ms)");
        s.ns = time(value, "the time");
        s.shown += " " + value.Scalar();
        return;
    case Step::Kind::ExpectExit: {
        needs_value("the exit status (0)");
        const double status = number(value, "the exit status", "an exit status");
        // The range test comes before the cast, because converting a double that does not fit an
        // int is undefined. 3 and 3.0 both give 3, -1 is accepted, and 1.5 is refused.
        if (status != std::floor(status) || std::fabs(status) > 2147483647.0)
            fail(value, "the exit status must be a whole number");
        s.exit_status = static_cast<int>(status);
        s.shown += " " + value.Scalar();
        return;
    }
    case Step::Kind::SetAdc:
        needs_value("the volts");
        s.volts = volts(value, "the input");
        s.shown += " " + value.Scalar();
        return;
    case Step::Kind::ExpectLeds:
        needs_value("eight of 0, 1 and x, LED 1 first (\"11100000\")");
        s.text = scalar(value, "the LEDs");
        // The text is never read as a number, so the leading zeros of an unquoted 00000001 still
        // count towards the eight.
        if (s.text.size() != 8 || s.text.find_first_not_of("01xX") != std::string::npos)
            fail(value, quote_text(s.text) + " is not eight of 0, 1 and x, LED 1 first");
        s.shown += " " + quote_text(s.text);
        return;
    case Step::Kind::SendSerial:
        needs_value("the text to send, or {hex: \"0d 0a\", uart: 1}");
        send_serial(s, value);
        return;
    case Step::Kind::ExpectDac:
        needs_value("the output: {mv: 1250, within: 2}, or off");
        // Returns without setting s.mv. The code below dereferences it, and is reached only by the
        // paths that have set it.
        if (value.IsScalar() && value.Scalar() == "off") {
            s.shown += " off";
            return;
        }
        if (value.IsMap()) {
            bool has_mv = false;
            unique_keys(value);
            for (const auto& entry : value) {
                const std::string key = entry.first.Scalar();
                if (key == "mv") {
                    s.mv = number(entry.second, "mv", "millivolts");
                    has_mv = true;
                } else if (key == "within") {
                    s.within_mv = number(entry.second, "within", "millivolts");
                    if (s.within_mv < 0) fail(entry.second, "within must not be negative");
                } else {
                    fail(entry.first, "unknown key " + quote_text(key) + " (keys: mv, within)");
                }
            }
            if (!has_mv) fail(value, "mv: is required");
        } else {
            s.mv = number(value, "the output", "millivolts");
        }
        {
            // {mv: 1250, within: 2} is shown as "expect-dac 1250 mV within 2"; a tolerance of 0 is
            // left out.
            std::ostringstream shown;
            shown << " " << *s.mv << " mV";
            if (s.within_mv > 0) shown << " within " << s.within_mv;
            s.shown += shown.str();
        }
        return;
    }
}

// "text" (YAML's own escapes), or {text: ..., uart: N} or {hex: ..., uart: N}.
void Reader::send_serial(Step& s, const YAML::Node& value) {
    // Remembers how the bytes were written, because s.text holds raw bytes in either case and the
    // shown form depends on it.
    std::string form = "text";
    if (!value.IsMap()) {
        s.text = scalar(value, "the text");
    } else {
        unique_keys(value);
        bool has_bytes = false;
        for (const auto& entry : value) {
            const std::string key = entry.first.Scalar();
            if (key == "text" || key == "hex") {
                if (has_bytes) fail(entry.first, "give text: or hex:, not both");
                has_bytes = true;
                form = key;
                s.text = scalar(entry.second, key);
                if (key == "hex") {
                    try {
                        // From here on s.text holds the decoded bytes: "0d 0a" becomes two of
                        // them. The empty and size checks below therefore count what is sent, not
                        // the digits typed.
                        s.text = hex_bytes(split_words(s.text));
                    } catch (const BadValue& e) {
                        fail(entry.second, e.what());
                    }
                }
            } else if (key == "uart") {
                const std::string uart = scalar(entry.second, "uart");
                if (uart != "0" && uart != "1") fail(entry.second, "uart is 0 or 1, not " + quote_text(uart));
                s.uart = uart == "1" ? 1 : 0;
            } else {
                fail(entry.first, "unknown key " + quote_text(key) + " (keys: text, hex, uart)");
            }
        }
        if (!has_bytes) fail(value, "text: or hex: is required");
    }
    if (s.text.empty()) fail(value, "nothing to send");
    if (s.text.size() > kMaxSerialInputBytes)
        fail(value, "more than " + std::to_string(kMaxSerialInputBytes) + " bytes at once");
    // Only a UART other than 0 is named in the shown step.
    if (s.uart != 0) s.shown += " uart" + std::to_string(s.uart);
    if (form == "hex") {
        static constexpr char kDigits[] = "0123456789abcdef";
        s.shown += " hex";
        for (const char c : s.text) {
            // The cast keeps bytes from 0x80 up from becoming negative indexes into kDigits: 0xff
            // gives 15 and 15, shown as "ff".
            const auto byte = static_cast<unsigned char>(c);
            s.shown += {' ', kDigits[byte >> 4], kDigits[byte & 15]};
        }
    } else {
        s.shown += " " + quote_text(s.text);
    }
}

}  // namespace

// The "?" is reached only by a kind that has no row in kSteps.
std::string_view step_name(Step::Kind kind) {
    for (const StepName& s : kSteps)
        if (s.kind == kind) return s.name;
    return "?";
}

// The path is not opened here. It begins the error messages, and its directory is where a relative
// image is looked for, so it matters even when the text comes from elsewhere.
Scenario parse_scenario(std::string_view yaml, const std::string& path) {
    std::vector<YAML::Node> documents;
    try {
        documents = YAML::LoadAll(std::string(yaml));
    } catch (const YAML::Exception& e) {
        throw ScenarioError(path + ":" + std::to_string(e.mark.line + 1) + ": not YAML: " + e.msg);
    }
    // A second document would not run, though the file seems to ask for it.
    if (documents.size() > 1)
        throw ScenarioError(path + ":" + std::to_string(documents[1].Mark().line + 1) +
                            ": a second YAML document: a scenario file holds one scenario");
    return Reader(path).scenario(documents.empty() ? YAML::Node() : documents.front());
}

// The size limit is applied while reading, before any YAML is parsed. A file that cannot be read
// becomes a ScenarioError too, so callers have one type to catch for both kinds of fault.
Scenario read_scenario(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = read_input_file(path, kMaxScenarioFileBytes, "a scenario file");
    } catch (const InputFileError& e) {
        throw ScenarioError(e.what());
    }
    return parse_scenario(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), path);
}

}  // namespace vboard::cli
