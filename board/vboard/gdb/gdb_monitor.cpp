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
    "monitor reset halt     (or reset) a system reset: the chip as after power-up,\n"
    "                       RAM kept; the core halts at the reset vector, breakpoints\n"
    "                       and watchpoints kept\n"
    "monitor reset run      the same reset, and the core runs on from the reset vector\n"
    "                       while GDB stays connected; monitor halt stops it\n"
    "monitor halt           stops the core where it runs (a continue's stop reply:\n"
    "                       SIGINT)\n"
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

constexpr std::string_view kHalt = "halt";

}  // namespace

bool GdbStub::is_halt_command(std::string_view packet) {
    const std::vector<std::uint8_t> bytes(kHalt.begin(), kHalt.end());
    return packet == "qRcmd," + gdb::to_hex(bytes);
}

GdbStub::Answer GdbStub::monitor(std::string_view hex_command) {
    const auto bytes = gdb::from_hex(hex_command);
    if (!bytes) return {{"E01"}, Next::Unchanged};
    Answer answer;
    answer.next = Next::Unchanged;
    const auto output = [&](std::string_view text) { answer.payloads.push_back(console(text)); };
    const std::string command(bytes->begin(), bytes->end());
    // GDB keeps the registers it has read: it must be told to read them again.
    constexpr std::string_view kFlush = "; `maintenance flush register-cache` shows it\n";
    if (command == "help") {
        output(kHelp);
    } else if (command == "reset" || command == "reset halt") {
        inputs_.push({.kind = BoardInput::Kind::Reset});
        last_signal_ = kSigTrap;  // as for a fresh connection
        answer.next = Next::Halted;
        output("reset: the core is at the reset vector" + std::string(kFlush));
    } else if (command == "reset run") {
        inputs_.push({.kind = BoardInput::Kind::Reset});
        answer.next = Next::Free;
        output("reset: the core runs from the reset vector; `monitor halt` stops it\n");
    } else if (command == kHalt) {
        // A core that ran free stops between slices of the run, where it is;
        // one that ran for a continue stopped before this (a Ctrl-C's stop).
        last_signal_ = kSigInt;
        answer.next = Next::Halted;
        output("halt: the core is halted at " + board_.describe(board_.cpu().reg(CoreReg::PC) & ~1u) + ", at " +
               format_seconds(board_.ns()) + std::string(kFlush));
    } else if (command.starts_with("save ") && command.size() > 5) {
        const std::string path = command.substr(5);
        if (in_past()) {
            output("save: GDB looks at the past; continue to the end of the history first\n");
            answer.payloads.push_back("OK");
            return answer;
        }
        try {
            write_snapshot(path, board_, [this](StateWriter& out) { save_run_part(out, inputs_); });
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
