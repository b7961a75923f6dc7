#include "vboard/outputs/run_expectation.h"

#include <algorithm>
#include <cstdio>

#include "vboard/command_line/value_text.h"

namespace vboard::cli {

namespace {
// Enough of the end of the line to see what the firmware was saying.
constexpr std::size_t kShownBytes = 160;
}

RunExpectation::RunExpectation(RunControl& run, std::optional<std::string> expect_text,
                               std::optional<std::string> fail_text)
    : run_(run) {
    if (expect_text) expect_ = SerialMatch::Awaited{.text = *expect_text};
    if (fail_text) fail_ = SerialMatch::Awaited{.text = *fail_text};
    // Enough of the stream for the texts and for the verdict's last bytes.
    keep_ = std::max({kShownBytes, expect_text ? expect_text->size() : 0, fail_text ? fail_text->size() : 0});
}

void RunExpectation::on_event(const BoardEvent& e) {
    if (e.kind != BoardEvent::Kind::Uart || e.port != 0 || !feed(e.byte, e.t_ns)) return;
    run_.board().request_halt();
    run_.end_run();
}

int RunExpectation::finish(const RunOutcome& outcome, int code) {
    if (outcome.faulted || outcome.signal) return code;
    const Verdict v = verdict(outcome.run_ns);
    if (!v.message.empty()) std::fprintf(stderr, "%s\n", v.message.c_str());
    return code == 0 ? v.exit_code : code;
}

bool RunExpectation::feed(std::uint8_t byte, std::uint64_t t_ns) {
    if ((!expect_ && !fail_) || settled()) return false;
    serial_.feed(byte);
    serial_.forget_all_but(keep_);
    // The failure text first: a byte that completes both is a failure.
    if (fail_ && serial_.seen(*fail_)) {
        failed_ = true;
        settled_at_ = t_ns;
    } else if (expect_ && serial_.seen(*expect_)) {
        settled_at_ = t_ns;
    }
    return settled();
}

RunExpectation::Verdict RunExpectation::verdict(std::uint64_t run_ns) const {
    if (failed_)
        return {1, "vboard: failure text " + quote_text(fail_->text) + " seen at " + format_seconds(*settled_at_)};
    if (settled_at_) return {0, "vboard: " + quote_text(expect_->text) + " seen at " + format_seconds(*settled_at_)};
    if (!expect_) return {0, ""};
    const std::string seen = serial_.empty() ? "nothing" : quote_text(serial_.last(kShownBytes));
    return {1, "vboard: " + quote_text(expect_->text) + " not seen in " + format_duration(run_ns) +
                   " of virtual time; last bytes seen: " + seen};
}

}  // namespace vboard::cli
