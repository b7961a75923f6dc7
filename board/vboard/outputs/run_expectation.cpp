/*
 * Searches UART0's bytes as they arrive in two matchers: serial_, which the expected texts consume
 * in order, and anywhere_, which is only looked at for failures. The byte that settles the run
 * makes on_event() halt it, and finish() turns what was seen into messages and an exit code. Once
 * settled_at_ is set, further bytes are ignored, so the verdict stays that of the settling byte.
 * save_part() and load_part() list the same fields in the same order and must change together.
 */
#include "vboard/outputs/run_expectation.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>

#include "vboard/command_line/value_text.h"

namespace vboard::cli {

namespace {

// Enough of the end of the line to see what the firmware was saying.
constexpr std::size_t kShownBytes = 160;

// Patterns are compiled here, at construction, so that a malformed one is refused before the run;
// `option` serves only to name the culprit in that message.
std::vector<SerialMatch::Awaited> awaited(const std::vector<SerialPattern>& patterns, const char* option) {
    std::vector<SerialMatch::Awaited> out;
    for (const SerialPattern& p : patterns) {
        if (!p.regex) {
            out.push_back({.text = p.text});
            continue;
        }
        try {
            out.push_back(SerialMatch::pattern(p.text));
        } catch (const std::regex_error& e) {
            throw UsageError(std::string(option) + ": " + quote_text(p.text) + " is not a regular expression: " + e.what());
        }
    }
    return out;
}

// What is awaited, as a snapshot names it: the pattern flag and the text.
using AwaitedNames = std::vector<std::tuple<bool, std::string>>;
// How far each one has been searched.
using Searched = std::vector<std::tuple<std::size_t, std::size_t>>;

// The flag is part of the name because the text "a.c" and the pattern "a.c" await different
// things.
AwaitedNames names(const std::vector<SerialMatch::Awaited>& list) {
    AwaitedNames out;
    for (const SerialMatch::Awaited& a : list) out.emplace_back(a.pattern.has_value(), a.text);
    return out;
}

Searched searched(const std::vector<SerialMatch::Awaited>& list) {
    Searched out;
    for (const SerialMatch::Awaited& a : list) out.emplace_back(a.raw_searched, a.decoded_searched);
    return out;
}

void set_searched(std::vector<SerialMatch::Awaited>& list, const Searched& from) {
    // Reads from[i] without a check, so the caller must have compared the sizes first, as
    // load_part() does.
    for (std::size_t i = 0; i < list.size(); ++i) std::tie(list[i].raw_searched, list[i].decoded_searched) = from[i];
}

}  // namespace

RunExpectation::RunExpectation(RunControl& run, const std::vector<SerialPattern>& expected,
                               const std::vector<SerialPattern>& failures)
    : run_(run), expected_(awaited(expected, "--expect-regex")), failures_(awaited(failures, "--fail-regex")) {
    // The length of a pattern's match is not known beforehand, so it counts as a full
    // kMaxPatternLine. With plain texts of 20 and 300 bytes keep_ becomes 300; with only short
    // ones it stays at 160, which the verdict needs.
    keep_ = kShownBytes;
    for (const auto* list : {&expected_, &failures_})
        for (const SerialMatch::Awaited& a : *list)
            keep_ = std::max(keep_, a.pattern ? SerialMatch::kMaxPatternLine : a.text.size());
}

void RunExpectation::on_event(const BoardEvent& e) {
    // feed() stands last in the condition, so bytes of other ports and other kinds of event never
    // enter the stream.
    if (e.kind != BoardEvent::Kind::Uart || e.port != 0 || !feed(e.byte, e.t_ns)) return;
    run_.board().request_halt();
    run_.end_run();
}

int RunExpectation::finish(const RunOutcome& outcome, int code) {
    if (outcome.faulted || outcome.signal) return code;
    const Verdict v = verdict(outcome.run_ns);
    if (!v.message.empty()) std::fprintf(stderr, "%s", v.message.c_str());
    // A code that is already nonzero wins over the verdict, whose message is printed all the same.
    return code == 0 ? v.exit_code : code;
}

void RunExpectation::save_part(StateWriter& out) const {
    out(names(expected_), names(failures_), searched(expected_), searched(failures_), seen_at_, serial_, anywhere_,
        failed_, settled_at_);
}

void RunExpectation::load_part(StateReader& in) {
    AwaitedNames expected;
    AwaitedNames failures;
    Searched expected_searched;
    Searched failures_searched;
    std::vector<std::uint64_t> seen_at;
    std::optional<std::size_t> failed;
    std::optional<std::uint64_t> settled_at;
    in(expected, failures, expected_searched, failures_searched, seen_at);
    if (expected != names(expected_) || failures != names(failures_)) {
        // The remaining fields are still read, into throwaways, so that the part is consumed to
        // its end while the members stay as constructed.
        SerialMatch serial;
        SerialMatch anywhere;
        in(serial, anywhere, failed, settled_at);
        std::fprintf(stderr, "vboard: the snapshot watched UART0 for other texts; the expectation starts afresh\n");
        return;
    }
    in(serial_, anywhere_, failed, settled_at);
    // Equal names do not prove that the other fields fit. These sizes and the failure's index are
    // used later as subscripts without another check, in set_searched(), feed() and verdict().
    if (expected_searched.size() != expected_.size() || failures_searched.size() != failures_.size() ||
        seen_at.size() > expected_.size() || (failed && *failed >= failures_.size()))
        throw StateError("an expectation of another layout");
    set_searched(expected_, expected_searched);
    set_searched(failures_, failures_searched);
    seen_at_ = std::move(seen_at);
    failed_ = failed;
    settled_at_ = settled_at;
}

bool RunExpectation::feed(std::uint8_t byte, std::uint64_t t_ns) {
    if (settled() || (expected_.empty() && failures_.empty())) return false;
    serial_.feed(byte);
    // Trimming before the search loses no match: keep_ is at least as long as the longest text, so
    // one that ends with this byte is still whole.
    serial_.forget_all_but(keep_);
    if (!failures_.empty()) {
        anywhere_.feed(byte);
        anywhere_.forget_all_but(keep_);
    }
    // The failures first: a byte that completes both is a failure.
    for (std::size_t i = 0; i < failures_.size(); ++i) {
        if (anywhere_.seen(failures_[i])) {
            failed_ = i;
            settled_at_ = t_ns;
            return true;
        }
    }
    // One byte may complete more than one of the expected, each after the last.
    while (seen_at_.size() < expected_.size() && serial_.take(expected_[seen_at_.size()])) seen_at_.push_back(t_ns);
    // The test for an empty list matters when only failures are watched: 0 == 0 would otherwise
    // settle the run at its first byte.
    if (!expected_.empty() && seen_at_.size() == expected_.size()) settled_at_ = t_ns;
    return settled();
}

RunExpectation::Verdict RunExpectation::verdict(std::uint64_t run_ns) const {
    std::string message;
    for (std::size_t i = 0; i < seen_at_.size(); ++i)
        message += "vboard: " + shown_awaited(expected_[i]) + " seen at " + format_seconds(seen_at_[i]) + "\n";
    if (failed_) {
        const SerialMatch::Awaited& f = failures_[*failed_];
        return {1, message + "vboard: failure " + (f.pattern ? "pattern " : "text ") + shown_awaited(f) + " seen at " +
                       format_seconds(*settled_at_) + "\n"};
    }
    // With no expected texts this holds from the start, so a run watched only for failures ends
    // with 0 if none came.
    if (seen_at_.size() == expected_.size()) return {0, message};
    const std::string seen = serial_.empty() ? "nothing" : quote_text(serial_.last(kShownBytes));
    // The count of texts seen is also the index of the first one missing: with three expected and
    // one seen, expected_[1] is named.
    return {1, message + "vboard: " + shown_awaited(expected_[seen_at_.size()]) + " not seen in " +
                   format_duration(run_ns) + " of virtual time; last bytes seen: " + seen + "\n"};
}

}  // namespace vboard::cli
