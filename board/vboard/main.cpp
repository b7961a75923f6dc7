// vboard: the virtual LPC1768 board on the command line. Its rooms:
//   command_line/  the options and the values people write (times, volts)
//   input/         what reaches the board from outside, in one queue
//   run/           `vboard run`: the loop, and what is attached to it
//   outputs/       the console, the trace and the other files a run writes
//   terminal/      the interactive terminal
//   serial/        a UART's far end on the host (a pty or a TCP port)
//   gdb/           the GDB remote stub: packets apart from the socket
//   web/           the board's page and the server beside it
//   scenario/      scenario files and `vboard test`
//   net/           the loopback listener the stub and the serial ports share
#include <csignal>
#include <cstdio>
#include <exception>
#include <variant>

#include "image/elf_image.h"
#include "vboard/command_line/options.h"
#include "vboard/outputs/output_file.h"
#include "vboard/run/session.h"
#include "vboard/scenario/suite.h"

int main(int argc, char** argv) {
    using namespace vboard::cli;
    // First, before any file is opened (output_file.h).
    open_closed_standard_streams();
    // A reader of standard output that goes away (`vboard run ... | head`)
    // ends a run as SIGPIPE would have, but cleanly: the write fails with
    // EPIPE, and the other outputs are written up to there.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        const auto parsed = parse_command_line(argc, argv);
        if (const int* exit_code = std::get_if<int>(&parsed)) return *exit_code;
        if (const TestOptions* test = std::get_if<TestOptions>(&parsed)) return run_suite(*test);
        return run_board(std::get<RunOptions>(parsed));
    } catch (const UsageError& e) {
        std::fprintf(stderr, "vboard: %s\n", e.what());
        return 2;
    } catch (const vboard::LoadError& e) {
        std::fprintf(stderr, "vboard: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vboard: internal error: %s\n", e.what());
        return 1;
    }
}
