// The console: UART0's text on standard output (decoded from GB2312, or the
// bytes as sent with --raw; nothing when standard output carries --trace or
// --serial-out instead), and the board's warnings on standard error, each
// after the text the firmware sent before it.
//
// Beside the interactive terminal's status line the console writes whole
// lines: a line still being sent waits (kPartialLineWait at most), so that
// the status line, drawn between slices of the run, never cuts one in two.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "vboard/outputs/console_text.h"
#include "vboard/run/attachment.h"

namespace vboard::cli {

class ConsoleOutput final : public Attachment {
public:
    static constexpr std::chrono::milliseconds kPartialLineWait{100};

    // `before_text` is called before any text is written (the interactive
    // terminal puts its cursor back); with `whole_lines`, a line is written
    // once it is complete, or once it has waited kPartialLineWait.
    ConsoleOutput(Board& board, bool raw, bool stdout_taken, bool whole_lines, std::function<void()> before_text);

    // Prints the warnings of the loading, and each later one as it comes.
    void start() override;
    void on_event(const BoardEvent& event) override;
    void turn(std::chrono::milliseconds wait) override;
    void stop() override;

private:
    // All of the text there is, or (with whole_lines_) its whole lines.
    void flush(bool all);
    void write(std::string_view text);

    Board& board_;
    std::optional<ConsoleText> text_;  // none with --raw
    bool stdout_taken_;
    bool whole_lines_;
    std::function<void()> before_text_;
    std::string bytes_;    // UART0's since the last flush
    std::string pending_;  // text not written yet: the line being sent
    std::optional<std::chrono::steady_clock::time_point> partial_since_;
};

}  // namespace vboard::cli
