/*
 * Turns words into one BoardInput, or throws BadValue with a message for the user. A caller cuts
 * its text with split_words and passes the words to parse_input, which chooses by the first one
 * and checks the count before it reads a value. The result carries no time: t_ns stays 0 for the
 * caller to set.
 */
#include "vboard/input/board_input.h"

#include <algorithm>

#include "vboard/command_line/value_text.h"

namespace vboard::cli {

namespace {

std::string forms(std::string_view lead) {
    std::string out;
    const std::string_view all[] = {"key down", "key up", "tap", "tap HOLD", "adc VOLTS", "reset"};
    for (std::size_t i = 0; i < std::size(all); ++i) {
        if (i > 0) out += i + 1 == std::size(all) ? " or " : ", ";
        out += "\"" + std::string(lead) + std::string(all[i]) + "\"";
    }
    return out;
}

[[noreturn]] void refuse(std::string_view lead) { throw BadValue("expected " + forms(lead)); }

}  // namespace

// The words are views into `text`, so its characters must outlive them.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> out;
    constexpr std::string_view kSpace = " \t\r";
    while (true) {
        const auto start = text.find_first_not_of(kSpace);
        if (start == std::string_view::npos) return out;
        text.remove_prefix(start);
        // The last word may have nothing after it, and find_first_of then gives npos; min turns
        // that into the text's length, which remove_prefix below can take.
        const auto end = std::min(text.find_first_of(kSpace), text.size());
        out.push_back(text.substr(0, end));
        text.remove_prefix(end);
    }
}

BoardInput parse_input(std::span<const std::string_view> words, std::string_view lead, std::string_view more_forms) {
    if (words.empty()) refuse(lead);
    const std::string_view verb = words[0];
    BoardInput input;
    if (verb == "key") {
        if (words.size() != 2) refuse(lead);
        if (words[1] == "down")
            input.kind = BoardInput::Kind::KeyDown;
        else if (words[1] == "up")
            input.kind = BoardInput::Kind::KeyUp;
        else
            throw BadValue("the key goes \"down\" or \"up\", not \"" + std::string(words[1]) + "\"");
    } else if (verb == "tap") {
        if (words.size() > 2) refuse(lead);
        input.kind = BoardInput::Kind::Tap;
        // A plain "tap" keeps the default hold, kTapHoldNs.
        if (words.size() == 2) input.hold_ns = parse_time_ns(words[1]);
    } else if (verb == "adc") {
        if (words.size() != 2) refuse(lead);
        input.kind = BoardInput::Kind::Analog;
        input.volts = parse_volts(words[1]);
    } else if (verb == "reset") {
        if (words.size() != 1) refuse(lead);
        input.kind = BoardInput::Kind::Reset;
    } else {
        // `more_forms` appears only here, where the first word itself is unknown; a wrong word
        // count goes through refuse without it.
        throw BadValue("unknown input \"" + std::string(verb) + "\": expected " + forms(lead) + std::string(more_forms));
    }
    return input;
}

}  // namespace vboard::cli
