// The console: UART0's text on standard output (decoded from GB2312, or the
// bytes as sent with --raw; nothing when standard output carries --trace or
// --serial-out instead), and the board's warnings on standard error, each
// after the text the firmware sent before it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "vboard/outputs/console_text.h"
#include "vboard/run/attachment.h"

namespace vboard::cli {

class ConsoleOutput final : public Attachment {
public:
    // `before_text` is called before any text is written (the interactive
    // terminal puts its cursor back).
    ConsoleOutput(Board& board, bool raw, bool stdout_taken, std::function<void()> before_text);

    // Prints the warnings of the loading, and each later one as it comes.
    void start() override;
    void on_event(const BoardEvent& event) override;
    void turn(std::chrono::milliseconds wait) override;
    void stop() override;

private:
    void flush();
    void write(const std::string& text);

    Board& board_;
    std::optional<ConsoleText> text_;  // none with --raw
    bool stdout_taken_;
    std::function<void()> before_text_;
    std::string bytes_;  // UART0's since the last flush
};

}  // namespace vboard::cli
