/*
 * Keeps the end of a byte stream in two forms, raw and as console_ turns it into text, and
 * searches them for awaited texts and patterns. Positions that outlive a call count from the start
 * of the stream; subtracting raw_base_ or decoded_base_ gives the index into what is still kept.
 * raw_end_of_ ties the forms together, with one raw position for each decoded byte. seen() only
 * asks whether something is there, while take() also moves both cursors past it, so that the next
 * one must come later.
 */
#include "vboard/outputs/serial_match.h"

#include <algorithm>
#include <cstdio>

namespace vboard::cli {

namespace {

// Where a match of `length` bytes that was not there when `searched` bytes
// had been searched can start.
std::size_t search_from(std::size_t cursor, std::size_t searched, std::size_t length) {
    // With 100 bytes searched and a length of 5 this gives 96: a match starting at 95 would have
    // ended at 100 and been found already. When fewer bytes than the length were searched, only
    // the cursor counts.
    return std::max(cursor, searched >= length ? searched - length + 1 : 0);
}

std::string tail(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::size_t from = text.size() - limit;
    // Never start inside a UTF-8 character.
    while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
    return "..." + std::string(text.substr(from));
}

}  // namespace

void SerialMatch::feed(std::uint8_t byte) {
    const char c = static_cast<char>(byte);
    raw_.push_back(c);
    const std::string text = console_.feed(std::string_view(&c, 1));
    decoded_ += text;
    // However many decoded bytes this raw byte yields, even none, each gets the raw position just
    // after it. The entries therefore never decrease, which the binary search in find() relies on.
    raw_end_of_.insert(raw_end_of_.end(), text.size(), raw_base_ + raw_.size());
}

void SerialMatch::forget_all_but(std::size_t keep) {
    // Waiting for twice `keep` makes the erasing rare: with 160, nothing goes until 321 bytes are
    // held, and then 161 go at once.
    if (raw_.size() > 2 * keep) {
        const std::size_t drop = raw_.size() - keep;
        raw_.erase(0, drop);
        raw_base_ += drop;
    }
    if (decoded_.size() > 2 * keep) {
        std::size_t drop = decoded_.size() - keep;
        // Never keep half a UTF-8 character.
        while (drop < decoded_.size() && (static_cast<unsigned char>(decoded_[drop]) & 0xC0) == 0x80) ++drop;
        decoded_.erase(0, drop);
        // raw_end_of_ has one entry per decoded byte and must lose exactly as many, or each later
        // lookup would be shifted.
        raw_end_of_.erase(raw_end_of_.begin(), raw_end_of_.begin() + static_cast<std::ptrdiff_t>(drop));
        decoded_base_ += drop;
    }
}

SerialMatch::Awaited SerialMatch::pattern(const std::string& source) {
    // The constructor of std::regex throws std::regex_error for a malformed source, which the
    // caller has to handle. The source is kept as text for messages and comparison.
    return Awaited{.text = source, .pattern = std::regex(source, std::regex::ECMAScript)};
}

// Searches line by line from the latest of the cursor, the kept text's start and the lines already
// done, so a match cannot span two lines.
bool SerialMatch::find_pattern(Awaited& awaited, Match& match) const {
    const std::size_t decoded_size = decoded_base_ + decoded_.size();
    std::size_t start = std::max({decoded_cursor_, decoded_base_, awaited.decoded_searched});
    while (start < decoded_size) {
        const std::size_t newline = decoded_.find('\n', start - decoded_base_);
        const bool whole = newline != std::string::npos;
        const std::size_t end = whole ? decoded_base_ + newline + 1 : decoded_size;
        // Only the last kMaxPatternLine bytes of a long line are searched, which bounds the work
        // per byte. The inner min keeps the unsigned subtraction from wrapping near the start of
        // the stream.
        const std::size_t from = std::max(start, end - std::min(end, kMaxPatternLine));
        const auto first = decoded_.begin() + static_cast<std::ptrdiff_t>(from - decoded_base_);
        const auto last = decoded_.begin() + static_cast<std::ptrdiff_t>(end - decoded_base_);
        std::smatch found;
        if (std::regex_search(first, last, found, *awaited.pattern)) {
            const std::size_t found_end = from + static_cast<std::size_t>(found.position(0) + found.length(0));
            // An empty match at 40, where `from` is 40, gives 41, so that entry 40 is read below;
            // without this the lookup would fall one entry before `from`.
            const std::size_t decoded_end = std::max(found_end, from + 1);  // an empty match ends past one byte
            match = {raw_end_of_[decoded_end - 1 - decoded_base_], decoded_end};
            return true;
        }
        // An unfinished line is not marked as searched, since bytes still to come may complete a
        // match in it.
        if (!whole) break;
        start = end;
        awaited.decoded_searched = end;  // a whole line, searched: never again
    }
    return false;
}

bool SerialMatch::find(Awaited& awaited, Match& match) const {
    if (awaited.pattern) return find_pattern(awaited, match);
    const std::string_view text = awaited.text;
    if (text.empty()) {
        // An empty text matches at once and leaves both cursors where they are.
        match = {raw_cursor_, decoded_cursor_};
        return true;
    }
    const std::size_t raw_size = raw_base_ + raw_.size();
    const std::size_t decoded_size = decoded_base_ + decoded_.size();
    bool found = false;
    const std::size_t raw_from = std::max(raw_base_, search_from(raw_cursor_, awaited.raw_searched, text.size()));
    const std::size_t at_raw = raw_.find(text, raw_from - raw_base_);
    if (at_raw != std::string::npos) {
        const std::size_t end = raw_base_ + at_raw + text.size();
        // The decoded text so far that these bytes complete.
        const auto decoded_end = std::upper_bound(raw_end_of_.begin(), raw_end_of_.end(), end) - raw_end_of_.begin();
        // upper_bound counts the decoded bytes finished by raw position `end`: for entries 3, 4,
        // 7, 8 and an end of 7 it gives 3. The max keeps the decoded cursor from going back.
        match = {end, std::max(decoded_cursor_, decoded_base_ + static_cast<std::size_t>(decoded_end))};
        found = true;
    }
    const std::size_t decoded_from =
        std::max(decoded_base_, search_from(decoded_cursor_, awaited.decoded_searched, text.size()));
    const std::size_t at_decoded = decoded_.find(text, decoded_from - decoded_base_);
    if (at_decoded != std::string::npos) {
        const std::size_t end = at_decoded + text.size();
        const std::size_t raw_end = raw_end_of_[end - 1];
        // Of two matches the one completed earlier in the raw stream wins, leaving the most for
        // the next text; on a tie the raw one stays.
        if (!found || raw_end < match.raw_end) match = {raw_end, decoded_base_ + end};
        found = true;
    }
    // The marks advance only after a miss, so a text that seen() has found is found again when
    // asked for later.
    if (!found) {
        awaited.raw_searched = raw_size;
        awaited.decoded_searched = decoded_size;
    }
    return found;
}

bool SerialMatch::seen(Awaited& awaited) const {
    Match match{};
    return find(awaited, match);
}

bool SerialMatch::take(Awaited& awaited) {
    Match match{};
    if (!find(awaited, match)) return false;
    raw_cursor_ = std::max(raw_cursor_, match.raw_end);
    decoded_cursor_ = std::max(decoded_cursor_, match.decoded_end);
    return true;
}

std::string SerialMatch::since_cursor(std::size_t limit) const {
    // The cursor may lie in text already dropped; the search for what follows it then begins at
    // the oldest byte kept.
    const std::size_t from = std::max(decoded_cursor_, decoded_base_) - decoded_base_;
    return tail(std::string_view(decoded_).substr(std::min(from, decoded_.size())), limit);
}

std::string SerialMatch::last(std::size_t limit) const { return tail(decoded_, limit); }

std::string shown_awaited(const SerialMatch::Awaited& awaited) {
    return awaited.pattern ? "/" + awaited.text + "/" : quote_text(awaited.text);
}

std::string quote_text(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            // Bytes from 0x80 up pass through unchanged, so UTF-8 stays readable, while an escape
            // byte becomes \x1b.
            if (byte < 0x20 || byte == 0x7F) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\x%02x", byte);
                out += escape;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

}  // namespace vboard::cli
