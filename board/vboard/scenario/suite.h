// `vboard test SCENARIO|DIR... [--image ELF] [-j N] [--junit FILE] [--trace-dir DIR]
// [--shard K/N] [--werror]`: every scenario file of the share read first (a
// bad one is exit 2 before anything runs), then each run on a board of its
// own, N at a time in threads, and reported in the order given: "PASS name (1.234 s virtual)" or "FAIL name: why", and
// a closing "N passed, N failed".
#pragma once

#include <CLI/CLI.hpp>

#include "vboard/command_line/options.h"

namespace vboard::cli {

void add_test_options(CLI::App& test, TestOptions& options);

// 0 when every scenario passed, 1 when one failed, 2 for bad input found
// while running (a trace that cannot be written), 128 + the signal's number
// when SIGINT, SIGTERM or SIGHUP stopped the suite or standard output's
// reader went away (SIGPIPE): the report then holds the scenarios that
// finished. Throws UsageError for bad input found before.
int run_suite(const TestOptions& options);

}  // namespace vboard::cli
