// `vboard run`: the image loaded, the board run in slices of virtual time
// with the run's inputs (input/input_queue.h) applied at their times, kept to
// the wall clock's pace where asked, and everything the options attach
// (run/attachments.h: the console, the outputs, the terminal, GDB, the page,
// the serial connections) served between the slices.
#pragma once

#include "vboard/command_line/options.h"

namespace vboard::cli {

// Runs to the end asked for and returns the exit code: 0 when the run ended
// as asked (its time was up, or it was quit, or the expected text came), 1
// when an expectation was not met, 3 when the firmware faulted (or the run
// ended, however, with a fault handler still running), 128 + the signal's
// number when SIGINT, SIGTERM or SIGHUP ended it (Ctrl-C on the interactive
// terminal counts as SIGINT), 141 when standard output's reader went away (as
// SIGPIPE would have), 2 when an output could not be written.
// Throws UsageError and LoadError for bad input, before anything runs.
int run_board(const RunOptions& options);

}  // namespace vboard::cli
