// The stub's monitor commands: what GDB's `monitor ...` sends as qRcmd, with
// the command in hex. The answer is text for GDB's console (O packets), then
// OK.
#include <string>
#include <vector>

#include "vboard/gdb_server.h"

namespace vboard::cli {

namespace {

constexpr std::string_view kHelp =
    "monitor help    this list\n";

}  // namespace

std::string GdbServer::monitor(std::string_view hex_command) {
    const auto bytes = gdb::from_hex(hex_command);
    if (!bytes) return "E01";
    const std::string command(bytes->begin(), bytes->end());
    if (command == "help") {
        output(kHelp);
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
