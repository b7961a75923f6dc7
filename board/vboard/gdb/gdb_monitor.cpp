// The stub's monitor commands: what GDB's `monitor ...` sends as qRcmd, with
// the command in hex. The answer is text for GDB's console (O packets), then
// OK. The board's inputs they make go through the run's InputQueue, as every
// other source's do, so that a tap here waits for one still being played.
#include <string>
#include <vector>

#include "vboard/command_line/options.h"
#include "vboard/command_line/value_text.h"
#include "vboard/gdb/gdb_protocol.h"
#include "vboard/gdb/gdb_stub.h"
#include "vboard/input/board_input.h"
#include "vboard/snapshot/snapshot_file.h"

namespace vboard::cli {

namespace {

constexpr std::string_view kHelp =
    "monitor reset          (or reset halt) a system reset: the chip as after power-up,\n"
    "                       RAM kept; the core halts at the reset vector, breakpoints\n"
    "                       and watchpoints kept\n"
    "monitor key down|up    the push-button held down, or let go\n"
    "monitor tap [HOLD]     the push-button down now, and up once the core has run\n"
    "                       for HOLD (50ms) of virtual time\n"
    "monitor adc VOLTS      the analog input AD0.2, 0 to 3.3 V\n"
    "monitor save FILE      a snapshot of the whole run, here, to FILE\n"
    "                       (vboard run IMAGE --load FILE goes on from it)\n"
    "monitor help           this list\n";

// Text for GDB's console.
std::string console(std::string_view text) {
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    return "O" + gdb::to_hex(bytes);
}

}  // namespace

GdbStub::Answer GdbStub::monitor(std::string_view hex_command) {
    const auto bytes = gdb::from_hex(hex_command);
    if (!bytes) return {{"E01"}};
    Answer answer;
    const auto output = [&](std::string_view text) { answer.payloads.push_back(console(text)); };
    const std::string command(bytes->begin(), bytes->end());
    if (command == "help") {
        output(kHelp);
    } else if (command == "reset" || command == "reset halt") {
        inputs_.push({.kind = BoardInput::Kind::Reset});
        last_signal_ = kSigTrap;  // as for a fresh connection
        // GDB keeps the registers it has read: it must be told to read them again.
        output("reset: the core is at the reset vector; `maintenance flush register-cache` shows it\n");
    } else if (command.starts_with("save ") && command.size() > 5) {
        const std::string path = command.substr(5);
        try {
            write_snapshot(path, board_, [this](StateWriter& out) { inputs_.save(out); });
            output("save: the run at " + format_seconds(board_.ns()) + " written to " + path + "\n");
        } catch (const UsageError& e) {
            output(std::string(e.what()) + "\n");
        }
    } else if (const std::vector<std::string_view> words = split_words(command);
               !words.empty() && (words[0] == "key" || words[0] == "tap" || words[0] == "adc")) {
        try {
            const BoardInput input = parse_input(words, "monitor ");
            const std::uint64_t at = board_.ns();
            const std::uint64_t over = inputs_.push(input);
            std::string said = command + ": at " + format_seconds(at);
            if (input.kind == BoardInput::Kind::Tap) said += ", the key up at " + format_seconds(over);
            output(said + "\n");
        } catch (const BadValue& e) {
            output(std::string(e.what()) + "\n");
        }
    } else {
        output("unknown monitor command \"" + command + "\"; monitor help lists them\n");
    }
    answer.payloads.push_back("OK");
    return answer;
}

}  // namespace vboard::cli
