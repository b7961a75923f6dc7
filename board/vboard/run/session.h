// One run of the board as the command line asked for it: the image loaded,
// the timed and typed input applied at their virtual times, UART0's text on
// standard output and the other outputs written as the run goes.
#pragma once

#include "vboard/command_line/options.h"

namespace vboard::cli {

// Runs to the end asked for and returns the exit code: 0 when the run ended
// as asked (its time was up, or it was quit, or the expected text came), 1
// when an expectation was not met, 3 when the firmware faulted, 128 + the
// signal's number when SIGINT, SIGTERM or SIGHUP ended it (Ctrl-C on the
// interactive terminal counts as SIGINT). Throws UsageError and LoadError for
// bad input, before anything runs.
int run_board(const RunOptions& options);

}  // namespace vboard::cli
