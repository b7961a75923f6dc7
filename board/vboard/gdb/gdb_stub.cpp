/*
 * Turns one packet's payload into the payloads to send back and a Next that says what the core
 * does afterwards. answer() picks a handler by the packet's first letter; most handlers return one
 * string for a core that stays halted, while resume() and monitor() choose the Next themselves. A
 * live continue has no payload yet: its reply comes later from stopped(), or from exited() when
 * the run is over. in_past() ties the handlers to the history, barring writes and turning a step
 * or continue into a move along it. client_arrived() comes before a client's packets and
 * client_left() after them.
 */
#include "vboard/gdb/gdb_stub.h"

#include <array>
#include <cstdio>
#include <optional>

#include "chip/block_map.h"
#include "hex.h"
#include "vboard/gdb/gdb_protocol.h"

namespace vboard::cli {

namespace {

using namespace gdb;

// PacketSize is read as hex, so 4000 means 16384 bytes. The two Reverse entries are what let GDB
// send bs and bc.
constexpr std::string_view kSupported =
    "PacketSize=4000;qXfer:features:read+;ReverseStep+;ReverseContinue+";  // kMaxPacketSize in hex
// The largest memory read whose reply fits a packet.
constexpr std::uint32_t kMaxReadBytes = kMaxPacketSize / 2 - 16;

// In the order of target.xml, which is the order of 'g' and the numbers of 'p'.
constexpr auto kRegisters = [] {
    // The position in this array is GDB's register number, so a register added to kCoreRegisters
    // needs its entry at the same place in kTargetXml.
    std::array<CoreReg, kCoreRegisters.size()> regs{};
    for (std::size_t i = 0; i < regs.size(); ++i) regs[i] = kCoreRegisters[i].reg;
    return regs;
}();

// msp and psp in GDB's own feature for them, by which it unwinds an
// exception frame from the stack its EXC_RETURN names.
constexpr std::string_view kTargetXml = R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
  <architecture>arm</architecture>
  <osabi>none</osabi>
  <feature name="org.gnu.gdb.arm.m-profile">
    <reg name="r0" bitsize="32" regnum="0"/>
    <reg name="r1" bitsize="32"/>
    <reg name="r2" bitsize="32"/>
    <reg name="r3" bitsize="32"/>
    <reg name="r4" bitsize="32"/>
    <reg name="r5" bitsize="32"/>
    <reg name="r6" bitsize="32"/>
    <reg name="r7" bitsize="32"/>
    <reg name="r8" bitsize="32"/>
    <reg name="r9" bitsize="32"/>
    <reg name="r10" bitsize="32"/>
    <reg name="r11" bitsize="32"/>
    <reg name="r12" bitsize="32"/>
    <reg name="sp" bitsize="32" type="data_ptr"/>
    <reg name="lr" bitsize="32"/>
    <reg name="pc" bitsize="32" type="code_ptr"/>
    <reg name="xpsr" bitsize="32"/>
  </feature>
  <feature name="org.gnu.gdb.arm.m-system">
    <reg name="msp" bitsize="32" type="data_ptr" group="system"/>
    <reg name="psp" bitsize="32" type="data_ptr" group="system"/>
  </feature>
  <feature name="org.tamrisk.vboard.m-system">
    <reg name="primask" bitsize="32" group="system"/>
    <reg name="basepri" bitsize="32" group="system"/>
    <reg name="faultmask" bitsize="32" group="system"/>
    <reg name="control" bitsize="32" group="system"/>
  </feature>
</target>
)";

std::string stop_reply(int signal) {
    // Room for 'S', two hex digits and the terminator: signal 11 gives "S0B".
    char reply[4];
    std::snprintf(reply, sizeof reply, "S%02X", signal);
    return reply;
}

struct Range {
    std::uint32_t address;
    std::uint32_t length;
};

// "addr,length".
std::optional<Range> parse_range(std::string_view text) {
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const auto address = parse_number(text.substr(0, comma));
    const auto length = parse_number(text.substr(comma + 1));
    if (!address || !length) return std::nullopt;
    return Range{*address, *length};
}

// Where the core can fetch an instruction: a breakpoint or a resume address
// anywhere else could never be reached, and at the top of the address space
// its end would wrap round to 0.
bool is_code_address(const Board& board, std::uint32_t address) {
    // Bit 0 is the Thumb bit and no part of the address, and two bytes are the shortest Thumb
    // instruction. So 0x20000001 probes 0x20000000 and the byte after it; what is read is thrown
    // away, and only whether the read worked counts.
    std::uint8_t probe[2];
    return board.read_memory(address & ~1u, probe);
}

// The one payload most packets are answered with, the core staying halted.
GdbStub::Answer reply(std::string payload) { return {{std::move(payload)}, GdbStub::Next::Halted}; }

}  // namespace

GdbStub::Answer GdbStub::answer(std::string_view packet) {
    // packet[0] below needs at least one character.
    if (packet.empty()) return reply("");
    const std::string_view args = packet.substr(1);
    switch (packet[0]) {
    case '?': return reply(stop_reply(last_signal_));
    case 'g': return reply(read_registers());
    // The past is tested before the arguments are parsed, so even a malformed write gets the same
    // E01 there.
    case 'G': return reply(in_past() ? "E01" : write_registers(args));
    case 'p': return reply(read_register(args));
    case 'P': return reply(in_past() ? "E01" : write_register(args));
    case 'm': return reply(read_memory(args));
    case 'M': return reply(in_past() ? "E01" : write_memory(args, false));
    case 'X': return reply(in_past() ? "E01" : write_memory(args, true));
    case 'b': return reply(reverse(packet));
    case 'c':
    case 'C':
    case 's':
    case 'S': return resume(packet.substr(0, 1), args);
    case 'Z':
    case 'z': return reply(breakpoint(packet));
    case 'H':
    case 'T': return reply("OK");  // the one thread
    case 'D': return {{"OK"}, Next::Detach};
    case 'k': return {{}, Next::Kill};  // never answered
    case 'q':
        if (packet.starts_with("qRcmd,")) return monitor(packet.substr(6));
        // Noted here because query() is const. A later qSupported without the feature turns it off
        // again.
        if (packet.starts_with("qSupported")) error_messages_ = packet.find("error-message+") != packet.npos;
        return reply(query(packet));
    case 'v':
        if (packet == "vCont?") return reply("vCont;c;C;s;S");
        if (packet.starts_with("vCont;")) {
            // One thread: the first action is the one that applies to it.
            const std::string_view action = packet.substr(6, packet.find_first_of(":;", 6) - 6);
            if (action.empty()) return reply("E01");
            // "vCont;C05:1;c" has the first action "C05", which goes on as "C" and "05", the same
            // form a plain C packet takes.
            return resume(action.substr(0, 1), action.substr(1));
        }
        return reply("");
    default: return reply("");
    }
}

std::string GdbStub::query(std::string_view packet) const {
    if (packet.starts_with("qSupported")) return std::string(kSupported);
    if (packet == "qAttached") return "1";  // on quit GDB detaches and the run goes on
    if (packet == "qC") return "QC1";
    constexpr std::string_view kXfer = "qXfer:features:read:";
    if (!packet.starts_with(kXfer)) return std::string();
    const std::string_view rest = packet.substr(kXfer.size());
    const std::size_t colon = rest.find(':');
    // With no colon, substr() yields the whole rest, so a bare "target.xml" passes the name test
    // and needs the second one to be refused.
    if (rest.substr(0, colon) != "target.xml" || colon == std::string_view::npos) return "E00";
    const auto range = parse_range(rest.substr(colon + 1));
    if (!range) return "E01";
    // An offset past the text would make substr() throw; GDB takes the lone "l" as the end of the
    // document.
    if (range->address >= kTargetXml.size()) return "l";
    const std::string_view part = kTargetXml.substr(range->address, range->length);
    // substr() cuts the length at the end of the text, and the offset counts characters before
    // escaping. A request for 0,100 (256 characters) leaves more to come and is marked "m"; the
    // one that reaches the end is marked "l".
    const bool last = range->address + part.size() >= kTargetXml.size();
    return (last ? "l" : "m") + escape_binary(part);
}

// c, C, s and S, and their vCont forms: C and S take a signal first, which
// this board has no use for; c and s may give the address to resume at.
GdbStub::Answer GdbStub::resume(std::string_view action, std::string_view args) {
    const bool step = action == "s" || action == "S";
    if (!step && action != "c" && action != "C") return reply("E01");
    if (action == "C" || action == "S") {
        // "C05;8000" leaves "8000" as the address; "C05" alone leaves nothing, and the core
        // resumes at its present pc.
        const std::size_t semicolon = args.find(';');
        args = semicolon == std::string_view::npos ? std::string_view() : args.substr(semicolon + 1);
    }
    if (!args.empty()) {
        const auto address = parse_number(args);
        // The address is checked before pc is set, so a refused resume leaves the core as it was.
        if (!address || !is_code_address(board_, *address)) return reply("E01");
        if (in_past()) return reply("E01");
        board_.cpu().set_reg(CoreReg::PC, *address);
    }
    if (in_past()) {
        // A move that stops inside the history, or that arrives at its end by a step or a hit, is
        // the whole answer. at_end means that nothing stopped it and the board is live again, so
        // the same packet goes on below as a real step or run.
        const ReverseHistory::Arrival a = step ? history_->step_forward() : history_->continue_forward();
        if (!a.at_end || a.watch) return reply(arrived(a));
    }
    // A live step is over when the call returns, so its stop is answered at once, unlike a
    // continue's.
    if (step) return reply(stopped(board_.step()));
    return {{}, Next::Run};
}

std::string GdbStub::reverse(std::string_view packet) {
    if (!history_) return "E01";
    if (packet == "bs") return arrived(history_->step_back());
    if (packet == "bc") return arrived(history_->continue_back());
    return std::string();
}

std::string GdbStub::arrived(const ReverseHistory::Arrival& arrival) {
    // Kept for a later '?', which gets the plain "S05" without the watchpoint or history details.
    last_signal_ = kSigTrap;
    char reply[40];
    if (arrival.at_start) return "T05replaylog:begin;";
    if (arrival.watch) {
        const WatchHit& hit = *arrival.watch;
        const char* kind = hit.kind == WatchKind::Write ? "watch" : hit.kind == WatchKind::Read ? "rwatch" : "awatch";
        // A write to 0x20000010 gives "T05watch:20000010;", from which GDB knows which watchpoint
        // it met.
        std::snprintf(reply, sizeof reply, "T05%s:%x;", kind, hit.address);
        return reply;
    }
    return stop_reply(kSigTrap);
}

std::string GdbStub::stopped(Stop end) {
    last_signal_ = end == Stop::Halted ? kSigInt : kSigTrap;
    // A watchpoint stop with no hit on record falls through to the plain SIGTRAP reply.
    if (end == Stop::Watchpoint && board_.watch_hit()) {
        const WatchHit& hit = *board_.watch_hit();
        const char* kind = hit.kind == WatchKind::Write ? "watch" : hit.kind == WatchKind::Read ? "rwatch" : "awatch";
        char reply[32];
        std::snprintf(reply, sizeof reply, "T%02X%s:%x;", last_signal_, kind, hit.address);
        return reply;
    }
    if (end == Stop::Fault) {
        last_signal_ = kSigSegv;
        // The message goes to the terminal at the first fault stop; while fault_announced_ stays
        // set, later ones send GDB the SIGSEGV reply alone.
        if (!fault_announced_)
            std::fprintf(stderr, "vboard: the firmware faulted: %s; GDB has the board halted there\n",
                         board_.describe_fault().c_str());
        fault_announced_ = true;
    }
    return stop_reply(last_signal_);
}

std::string GdbStub::exited(int exit_code) {
    char reply[4];
    // The mask keeps the code to two digits: 256 gives "W00", where without it the buffer would
    // cut "W100" to "W10".
    std::snprintf(reply, sizeof reply, "W%02x", exit_code & 0xFF);
    return reply;
}

void GdbStub::client_left() {
    // Goes first: destroying the history loads the live state back and gives up the journal, so
    // the removals below act on the live board.
    history_.reset();  // the board back at the end of its history
    board_.set_debugger_attached(false);
    for (const std::uint32_t address : breakpoints_) board_.remove_breakpoint(address);
    breakpoints_.clear();
    for (const Watchpoint& w : watchpoints_) board_.remove_watchpoint(w);
    watchpoints_.clear();
}

std::string GdbStub::read_registers() const {
    std::string out;
    for (const CoreReg r : kRegisters) out += register_hex(board_.cpu().reg(r));
    return out;
}

std::string GdbStub::write_registers(std::string_view hex) {
    // Eight digits a register; the 23 registers of target.xml make 184.
    if (hex.size() != std::size(kRegisters) * 8) return "E01";
    std::uint32_t values[std::size(kRegisters)];
    for (std::size_t i = 0; i < std::size(kRegisters); ++i) {
        const auto value = parse_register_hex(hex.substr(i * 8, 8));
        if (!value) return "E01";
        values[i] = *value;
    }
    // Set only once every value has parsed, so a bad digit near the end leaves no register half
    // way through a change.
    for (std::size_t i = 0; i < std::size(kRegisters); ++i) board_.cpu().set_reg(kRegisters[i], values[i]);
    return "OK";
}

std::string GdbStub::read_register(std::string_view args) const {
    const auto n = parse_number(args);
    // Numbers count from 0 in kRegisters order: 15 is pc, after r0 to r12, sp and lr.
    if (!n || *n >= std::size(kRegisters)) return "E01";
    return register_hex(board_.cpu().reg(kRegisters[*n]));
}

std::string GdbStub::write_register(std::string_view args) {
    const std::size_t equals = args.find('=');
    if (equals == std::string_view::npos) return "E01";
    const auto n = parse_number(args.substr(0, equals));
    // The value is in the target's byte order, as in 'G', while the register number is an ordinary
    // number.
    const auto value = parse_register_hex(args.substr(equals + 1));
    if (!n || *n >= std::size(kRegisters) || !value) return "E01";
    board_.cpu().set_reg(kRegisters[*n], *value);
    return "OK";
}

std::string GdbStub::read_memory(std::string_view args) const {
    const auto range = parse_range(args);
    // Each byte takes two hex digits: at a packet size of 16384 the limit is 8176 bytes, or 16352
    // digits.
    if (!range || range->length > kMaxReadBytes) return "E01";
    std::vector<std::uint8_t> bytes(range->length);
    if (board_.read_memory(range->address, bytes)) return to_hex(bytes);
    if (!block_at(range->address)) return "E01";  // nothing there
    // Not memory: registers, read as the models peek at them; an error
    // reply that says why GDB may not see them.
    const auto why_not = board_.peek_registers(range->address, bytes);
    // An empty optional is the success here: it holds a reason only when the read was refused.
    if (!why_not) return to_hex(bytes);
    if (error_messages_) return "E." + *why_not;
    board_.diagnostics().warn_once("gdb: " + *why_not, "gdb: cannot read " + hex(range->address) + ": " + *why_not);
    return "E01";
}

// M addr,length:hex and X addr,length:binary.
std::string GdbStub::write_memory(std::string_view args, bool binary) {
    // The first colon is the separator; binary data may hold more of them.
    const std::size_t colon = args.find(':');
    if (colon == std::string_view::npos) return "E01";
    const auto range = parse_range(args.substr(0, colon));
    const std::string_view data = args.substr(colon + 1);
    std::optional<std::vector<std::uint8_t>> bytes;
    if (binary) {
        // The length in the packet counts bytes after unescaping: '}' followed by 0x03 is the one
        // byte 0x23. Data that cannot be unescaped leaves `bytes` empty, which is refused below.
        if (const auto raw = unescape_binary(data)) bytes.emplace(raw->begin(), raw->end());
    } else {
        bytes = from_hex(data);
    }
    // Four bytes announced and three sent is an error before anything is written.
    if (!range || !bytes || bytes->size() != range->length) return "E01";
    if (bytes->empty()) return "OK";  // GDB's probe for X
    return board_.write_memory(range->address, *bytes) ? "OK" : "E01";
}

// Z0/z0 and Z1/z1 alike: this board's breakpoints are all the core's own.
// Z2 to Z4 are write, read and access watchpoints.
std::string GdbStub::breakpoint(std::string_view packet) {
    // A type outside 0 to 4 gets the empty reply, which tells GDB it is not supported, rather than
    // an error.
    if (packet.size() < 2 || packet[1] < '0' || packet[1] > '4') return std::string();
    const std::string_view args = packet.substr(2);
    const auto range = args.starts_with(',') ? parse_range(args.substr(1)) : std::nullopt;
    if (!range) return "E01";
    if (packet[1] >= '2') {
        constexpr WatchKind kKinds[] = {WatchKind::Write, WatchKind::Read, WatchKind::Access};
        // '2', '3' and '4' index the table as 0, 1 and 2, so its order must follow the protocol's.
        const Watchpoint w{range->address, range->length, kKinds[packet[1] - '2']};
        if (packet[0] == 'z') {
            board_.remove_watchpoint(w);
            std::erase(watchpoints_, w);
            return "OK";
        }
        // Remembered only if the board took it, so that client_left() removes what was really
        // added.
        if (!board_.add_watchpoint(w)) return "E01";
        watchpoints_.push_back(w);
        return "OK";
    }
    // Cleared for insert and remove alike, so Z0 at 0x08000101 and z0 at 0x08000100 mean the same
    // breakpoint. The length plays no part.
    const std::uint32_t address = range->address & ~1u;
    if (packet[0] == 'Z') {
        if (!is_code_address(board_, address)) return "E01";
        board_.add_breakpoint(address);
        breakpoints_.insert(address);
    } else {
        board_.remove_breakpoint(address);
        breakpoints_.erase(address);
    }
    return "OK";
}

}  // namespace vboard::cli
