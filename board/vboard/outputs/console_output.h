// The console: UART0's text on standard output (decoded from GB2312, or the
// bytes as sent with --raw; nothing when standard output carries --trace or
// --serial-out instead), and the board's warnings on standard error, each
// after the text the firmware sent before it.
//
// With --semihosting and no --semihosting-out, the text the firmware writes
// to the semihosting console comes in among UART0's, in the order sent; on
// the interactive terminal each of its lines is in colour (kSemihostingColour),
// apart from UART0's.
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

    // SGR's cyan, and its end: the default colour.
    static constexpr std::string_view kSemihostingColour = "\x1b[36m";
    static constexpr std::string_view kDefaultColour = "\x1b[39m";

    // `before_text` is called before any text is written (the interactive
    // terminal puts its cursor back); with `whole_lines`, a line is written
    // once it is complete, or once it has waited kPartialLineWait, and the
    // semihosting console's text (shown with `semihosting`) is in colour.
    ConsoleOutput(Board& board, bool raw, bool stdout_taken, bool whole_lines, bool semihosting,
                  std::function<void()> before_text);

    // Prints the warnings of the loading, and each later one as it comes.
    void start() override;
    void on_event(const BoardEvent& event) override;
    void turn(std::chrono::milliseconds wait) override;
    void stop() override;

private:
    // All of the text there is, or (with whole_lines_) its whole lines.
    void flush(bool all);
    void write(std::string_view text);
    // UART0's bytes so far decoded into the text to write.
    void take_bytes();
    void add_semihosting_text(std::string_view text);

    Board& board_;
    std::optional<ConsoleText> text_;  // none with --raw
    bool stdout_taken_;
    bool whole_lines_;
    bool semihosting_;
    std::function<void()> before_text_;
    std::string bytes_;    // UART0's since the last flush
    std::string pending_;  // text not written yet: the line being sent
    std::size_t colour_ends_at_ = 0;  // in pending_: where the last semihosting text's colour ended
    std::optional<std::chrono::steady_clock::time_point> partial_since_;
};

}  // namespace vboard::cli
