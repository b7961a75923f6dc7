#include "vboard/outputs/console_output.h"

#include <cstdio>

namespace vboard::cli {

ConsoleOutput::ConsoleOutput(Board& board, bool raw, bool stdout_taken, std::function<void()> before_text)
    : board_(board), stdout_taken_(stdout_taken), before_text_(std::move(before_text)) {
    if (!raw) text_.emplace();
}

void ConsoleOutput::start() {
    // Warnings only once the run is sure to start: bad usage is one line.
    const auto warn = [this](std::string_view message) {
        flush();
        std::fprintf(stderr, "vboard: warning: %.*s\n", static_cast<int>(message.size()), message.data());
    };
    for (const std::string& message : board_.diagnostics().messages()) warn(message);
    board_.diagnostics().set_sink(warn);
}

void ConsoleOutput::on_event(const BoardEvent& e) {
    if (e.kind == BoardEvent::Kind::Uart && e.port == 0) bytes_.push_back(static_cast<char>(e.byte));
}

void ConsoleOutput::turn(std::chrono::milliseconds) { flush(); }

void ConsoleOutput::stop() {
    flush();
    if (text_) write(text_->finish());
    std::fflush(stdout);
}

void ConsoleOutput::flush() {
    if (!bytes_.empty()) {
        write(text_ ? text_->feed(bytes_) : bytes_);
        bytes_.clear();
    }
    std::fflush(stdout);
}

void ConsoleOutput::write(const std::string& text) {
    if (text.empty() || stdout_taken_) return;
    if (before_text_) before_text_();
    std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace vboard::cli
