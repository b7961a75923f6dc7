// The interactive run on a terminal (terminal.h): the status line on the
// bottom row, and single keys working the board's inputs, which go into the
// run's InputQueue like every other source's. Attached when standard input
// and standard output are both a terminal.
#pragma once

#include <chrono>
#include <optional>

#include "vboard/run/attachment.h"
#include "vboard/terminal/terminal.h"

namespace vboard::cli {

class InteractiveTerminal final : public Attachment {
public:
    explicit InteractiveTerminal(RunControl& run) : run_(run) {}

    // Takes the terminal, once the run is about to start.
    void start() override;
    // Reads the keys typed, waiting up to `wait` for them, and redraws the
    // status line now and then.
    void turn(std::chrono::milliseconds wait) override;
    // The keys typed while the run keeps pace.
    bool wait_for_input(std::chrono::milliseconds wait) override;
    // The status line as the run ended, and the terminal given back.
    void stop() override;

    // Before the console writes: the console's cursor where it belongs.
    void before_console_text();

private:
    void handle_keys(std::string_view bytes);
    void draw_status(bool now);

    RunControl& run_;
    std::optional<Terminal> terminal_;
    KeyDecoder keys_;
    std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace vboard::cli
