// UART0's stream searched the way a person watching the console reads it: in
// the text as decoded from GB2312 (the console's UTF-8, zero bytes left out),
// and also in the bytes as sent, so that a zero byte or a firmware's own
// UTF-8 can be awaited too. A cursor marks how far earlier matches reached;
// each search starts there. Positions count from the stream's start; a
// matcher told to forget (forget_all_but) keeps only the stream's end, so
// that one watching a run of hours holds no more than it can still match.
//
// A pattern (a regular expression, ECMAScript's syntax) is matched in the
// decoded text one line at a time: in each line after the cursor, its CR LF
// included, and in the line still coming as it grows, so that it matches as
// soon as its text has come. Of a line longer than kMaxPatternLine bytes,
// the last kMaxPatternLine are searched.
#pragma once

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "vboard/outputs/console_text.h"

namespace vboard::cli {

class SerialMatch {
public:
    // A text being waited for; it remembers how far it has been searched, so
    // that asking after every byte searches only what is new.
    struct Awaited {
        std::string text;                   // or the pattern's source
        std::optional<std::regex> pattern{};  // instead of the text
        std::size_t raw_searched = 0;
        std::size_t decoded_searched = 0;   // for a pattern: where the line not yet searched whole starts
    };
    static constexpr std::size_t kMaxPatternLine = 1024;

    // A pattern to await; throws std::regex_error for one that is not a
    // regular expression.
    static Awaited pattern(const std::string& source);

    void feed(std::uint8_t byte);

    // Whether the text has appeared after the cursor, in the decoded text or
    // in the bytes.
    bool seen(Awaited& awaited) const;
    // As seen(); a match moves the cursor past its end.
    bool take(Awaited& awaited);

    // What arrived after the cursor, decoded: at most its last `limit` bytes.
    std::string since_cursor(std::size_t limit) const;
    // The last `limit` bytes of all the decoded text.
    std::string last(std::size_t limit) const;
    // The stream as kept: all of it, unless forgotten.
    const std::string& decoded() const { return decoded_; }
    const std::string& raw() const { return raw_; }
    bool empty() const { return raw_base_ + raw_.size() == 0; }

    // Keeps about the last `keep` bytes of the stream, raw and decoded, and
    // forgets the rest, once it has twice as much. A caller that asks after
    // every byte whether texts of up to `keep` bytes have been seen loses
    // none of their matches.
    void forget_all_but(std::size_t keep);

    // For a snapshot: the stream as kept, its cursor and the decoder's state.
    template <class Self>
    static auto state(Self& s) {
        return std::tie(s.console_, s.raw_, s.decoded_, s.raw_end_of_, s.raw_base_, s.decoded_base_, s.raw_cursor_,
                        s.decoded_cursor_);
    }

private:
    struct Match {
        std::size_t raw_end;
        std::size_t decoded_end;
    };
    bool find(Awaited& awaited, Match& match) const;
    bool find_pattern(Awaited& awaited, Match& match) const;

    ConsoleText console_;
    std::string raw_;      // from raw_base_ on
    std::string decoded_;  // from decoded_base_ on
    std::vector<std::size_t> raw_end_of_;  // per decoded byte kept: the raw bytes that complete it
    std::size_t raw_base_ = 0;
    std::size_t decoded_base_ = 0;
    std::size_t raw_cursor_ = 0;
    std::size_t decoded_cursor_ = 0;
};

// `text` in double quotes, with CR, LF, tab, zero and other control bytes,
// quotes and backslashes escaped as in C; UTF-8 is kept as it is.
std::string quote_text(std::string_view text);
// How messages name what is awaited: the text quoted, a pattern as /source/.
std::string shown_awaited(const SerialMatch::Awaited& awaited);

}  // namespace vboard::cli
