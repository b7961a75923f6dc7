/*
 * Builds the list of attachments for a run from its options. The console output is there in every
 * run, the terminal when standard input and output both are one, and the others when their option
 * asks for them. The list owns them all, and its order is fixed here by the order of the calls.
 */
#include "vboard/run/attachments.h"

#include <unistd.h>

#include "vboard/gdb/gdb_attachment.h"
#include "vboard/input/standard_input.h"
#include "vboard/outputs/console_output.h"
#include "vboard/outputs/coverage_output.h"
#include "vboard/outputs/profile_output.h"
#include "vboard/outputs/record_output.h"
#include "vboard/outputs/run_expectation.h"
#include "vboard/outputs/run_stats.h"
#include "vboard/outputs/semihosting_output.h"
#include "vboard/outputs/serial_output.h"
#include "vboard/outputs/trace_output.h"
#include "vboard/outputs/vcd_output.h"
#include "vboard/serial/serial_connection.h"
#include "vboard/terminal/interactive_terminal.h"
#include "vboard/web/web_panel.h"

namespace vboard::cli {

std::vector<std::unique_ptr<Attachment>> make_attachments(const RunOptions& o, RunControl& run) {
    std::vector<std::unique_ptr<Attachment>> all;
    Board& board = run.board();
    // An option not given compares unequal to "-", so only an output explicitly sent to standard
    // output counts.
    const bool stdout_taken = o.serial_out_path == "-" || o.trace_path == "-" || o.semihosting_out_path == "-";

    // Made ahead of the console output, which needs to know of it, but added to the list after it.
    std::unique_ptr<InteractiveTerminal> terminal;
    if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO)) terminal = std::make_unique<InteractiveTerminal>(run);
    // Standard input is the terminal's keys when there is one.
    if (o.semihosting && !terminal) board.set_semihosting_input(read_standard_input);
    // The callback holds a plain pointer, null without a terminal. Moving the unique_ptr into the
    // list below leaves the terminal where it is, so the pointer holds as long as the list keeps
    // it. The test for a terminal has to come before that move, which empties `terminal`.
    all.push_back(std::make_unique<ConsoleOutput>(board, o.raw, stdout_taken, terminal != nullptr,
                                                  o.semihosting && !o.semihosting_out_path, [t = terminal.get()] {
        if (t) t->before_console_text();
    }));
    if (terminal) all.push_back(std::move(terminal));
    if (o.semihosting_out_path) all.push_back(std::make_unique<SemihostingOutput>(*o.semihosting_out_path));
    if (!o.expect.empty() || !o.fail.empty()) all.push_back(std::make_unique<RunExpectation>(run, o.expect, o.fail));
    if (o.serial_out_path) all.push_back(std::make_unique<SerialOutput>(*o.serial_out_path));
    if (o.trace_path) all.push_back(std::make_unique<TraceOutput>(*o.trace_path));
    if (o.vcd_path) all.push_back(std::make_unique<VcdOutput>(board, *o.vcd_path));
    if (o.profile_path) all.push_back(std::make_unique<ProfileOutput>(board, *o.profile_path));
    if (o.coverage_path) all.push_back(std::make_unique<CoverageOutput>(board, *o.coverage_path));
    if (o.stats) all.push_back(std::make_unique<RunStats>(board));
    // The index is passed on as the port, and picks the option's name: 0 gives --serial, any other
    // --serial1.
    for (unsigned i = 0; i < o.serial.size(); ++i)
        if (o.serial[i]) all.push_back(std::make_unique<SerialConnection>(run, i, *o.serial[i], i ? "--serial1" : "--serial"));
    // Only the Fast pace starts the panel at Max; every other pace gives X1.
    if (o.web_port)
        all.push_back(std::make_unique<WebPanel>(run, *o.web_port, o.pace == Pace::Fast ? WebSpeed::Max : WebSpeed::X1));
    if (o.gdb_port) all.push_back(std::make_unique<GdbAttachment>(run, *o.gdb_port, o.halt_at_ns));
    if (o.record_path) all.push_back(std::make_unique<RecordOutput>(run, o));
    return all;
}

}  // namespace vboard::cli
