// The stub's monitor commands: what GDB's `monitor ...` sends as qRcmd, with
// the command in hex. The answer is text for GDB's console (O packets), then
// OK.
#include <string>
#include <vector>

#include "vboard/gdb/gdb_server.h"

namespace vboard::cli {

namespace {

constexpr std::string_view kHelp =
    "monitor reset   (or reset halt) a system reset: the chip as after power-up, RAM\n"
    "                kept; the core halts at the reset vector, breakpoints and\n"
    "                watchpoints kept\n"
    "monitor help    this list\n";

}  // namespace

std::string GdbServer::monitor(std::string_view hex_command) {
    const auto bytes = gdb::from_hex(hex_command);
    if (!bytes) return "E01";
    const std::string command(bytes->begin(), bytes->end());
    if (command == "help") {
        output(kHelp);
    } else if (command == "reset" || command == "reset halt") {
        board_.reset();
        last_signal_ = 5;  // SIGTRAP, as for a fresh connection
        // GDB keeps the registers it has read: it must be told to read them again.
        output("reset: the core is at the reset vector; `maintenance flush register-cache` shows it\n");
    } else {
        output("unknown monitor command \"" + command + "\"; monitor help lists them\n");
    }
    return "OK";
}

void GdbServer::output(std::string_view text) {
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    send("O" + gdb::to_hex(bytes));
}

}  // namespace vboard::cli
