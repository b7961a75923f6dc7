/*
 * Collects UART0's bytes and the semihosting text in one pending string and writes it to standard
 * output. Events only collect; turn() writes what is ready and stop() writes the rest. UART0's
 * bytes wait undecoded in bytes_, so whatever must keep its place among them calls take_bytes()
 * first.
 */
#include "vboard/outputs/console_output.h"

#include <algorithm>
#include <cstdio>

#include "vboard/outputs/output_file.h"

namespace vboard::cli {

ConsoleOutput::ConsoleOutput(Board& board, bool raw, bool stdout_taken, bool whole_lines, bool semihosting,
                             std::function<void()> before_text)
    : board_(board),
      stdout_taken_(stdout_taken),
      whole_lines_(whole_lines),
      semihosting_(semihosting),
      before_text_(std::move(before_text)) {
    if (!raw) text_.emplace();
}

void ConsoleOutput::start() {
    // Warnings only once the run is sure to start: bad usage is one line.
    const auto warn = [this](std::string_view message) {
        flush(true);
        std::fprintf(stderr, "vboard: warning: %.*s\n", static_cast<int>(message.size()), message.data());
    };
    // Messages gathered before the sink is set would not reach it, so they are printed here.
    for (const std::string& message : board_.diagnostics().messages()) warn(message);
    board_.diagnostics().set_sink(warn);
}

void ConsoleOutput::on_event(const BoardEvent& e) {
    if (e.kind == BoardEvent::Kind::Uart && e.port == 0) bytes_.push_back(static_cast<char>(e.byte));
    if (e.kind == BoardEvent::Kind::Semihosting && semihosting_ && !e.text.empty()) add_semihosting_text(e.text);
}

void ConsoleOutput::take_bytes() {
    if (bytes_.empty()) return;
    pending_ += text_ ? text_->feed(bytes_) : bytes_;
    bytes_.clear();
}

// Each line apart in colour on the terminal, so that the colour never
// reaches the status line drawn between two lines; a line written in pieces
// is one stretch of colour while nothing came between them.
void ConsoleOutput::add_semihosting_text(std::string_view text) {
    take_bytes();
    if (!whole_lines_) {
        pending_ += text;
        return;
    }
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        if (end > 0) {
            // When nothing followed the last coloured piece, its closing code is cut off and the
            // colour runs on: "ab" then "cd" become one coloured "abcd". An empty pending_ matches
            // the initial 0, but fails ends_with.
            if (colour_ends_at_ == pending_.size() && pending_.ends_with(kDefaultColour))
                pending_.resize(pending_.size() - kDefaultColour.size());
            else
                pending_ += kSemihostingColour;
            pending_.append(text.substr(0, end)).append(kDefaultColour);
            colour_ends_at_ = pending_.size();
        }
        if (end < text.size()) pending_ += '\n';
        text.remove_prefix(std::min(end + 1, text.size()));
    }
}

void ConsoleOutput::turn(std::chrono::milliseconds) { flush(false); }

void ConsoleOutput::stop() {
    if (text_) {
        pending_ += text_->feed(bytes_) + text_->finish();
        // Emptied so that flush() does not feed the same bytes twice.
        bytes_.clear();
    }
    flush(true);
}

void ConsoleOutput::flush(bool all) {
    take_bytes();
    std::size_t ready = pending_.size();
    if (whole_lines_ && !all) {
        const std::size_t newline = pending_.rfind('\n');
        const std::size_t whole = newline == std::string::npos ? 0 : newline + 1;
        const auto now = std::chrono::steady_clock::now();
        if (whole < pending_.size()) {
            // A newline in the pending text restarts the wait, as the rest is a new line. For
            // "ab\ncd", whole is 3: "ab" goes out now, "cd" once 100 ms have passed.
            if (whole > 0 || !partial_since_) partial_since_ = now;
            if (now - *partial_since_ < kPartialLineWait) ready = whole;
        }
    }
    write(std::string_view(pending_).substr(0, ready));
    pending_.erase(0, ready);
    if (pending_.empty()) partial_since_.reset();
    flush_standard_output();
}

void ConsoleOutput::write(std::string_view text) {
    // flush() erases the text either way, so with standard output taken it is dropped.
    if (text.empty() || stdout_taken_) return;
    if (before_text_) before_text_();
    write_standard_output(text);
}

}  // namespace vboard::cli
