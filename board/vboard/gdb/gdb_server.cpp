#include "vboard/gdb/gdb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vboard/net/loopback_listener.h"
#include "vboard/command_line/options.h"

namespace vboard::cli {

namespace {

using namespace gdb;

constexpr int kSigInt = 2;
constexpr int kSigTrap = 5;
constexpr int kSigSegv = 11;

constexpr std::size_t kPacketSize = 0x4000;  // announced in hex, as below
constexpr std::string_view kSupported = "PacketSize=4000;qXfer:features:read+";
// The largest memory read whose reply fits a packet.
constexpr std::uint32_t kMaxReadBytes = kPacketSize / 2 - 16;
// A client that takes no bytes for this long is gone.
constexpr int kSendTimeoutMs = 5000;

// In the order of target.xml, which is the order of 'g' and the numbers of 'p'.
constexpr auto kRegisters = [] {
    std::array<CoreReg, kCoreRegisters.size()> regs{};
    for (std::size_t i = 0; i < regs.size(); ++i) regs[i] = kCoreRegisters[i].reg;
    return regs;
}();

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
  <feature name="org.tamrisk.vboard.m-system">
    <reg name="primask" bitsize="32" group="system"/>
  </feature>
</target>
)";

std::string stop_reply(int signal) {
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
    std::uint8_t probe[2];
    return board.read_memory(address & ~1u, probe);
}

}  // namespace

GdbServer::GdbServer(Board& board, InputQueue& inputs, std::uint16_t port)
    : board_(board), inputs_(inputs), last_signal_(kSigTrap) {
    const LoopbackListener listener = listen_on_loopback("--gdb " + std::to_string(port), port, 1);
    listener_ = listener.fd;
    port_ = listener.port;
}

GdbServer::~GdbServer() {
    if (client_ >= 0) ::close(client_);
    if (listener_ >= 0) ::close(listener_);
}

void GdbServer::serve(std::chrono::milliseconds wait) {
    if (state_ == State::Killed) return;
    if (client_ < 0) {
        if (!accept_client(wait)) return;
        wait = std::chrono::milliseconds(0);  // what came with the connection
    } else {
        turn_away_others();
    }
    const std::optional<std::string> bytes = receive(wait);
    if (!bytes) return lose_client();
    for (Incoming& incoming : reader_.feed(*bytes)) take(std::move(incoming));
}

bool GdbServer::accept_client(std::chrono::milliseconds wait) {
    pollfd in{listener_, POLLIN, 0};
    if (::poll(&in, 1, static_cast<int>(wait.count())) <= 0) return false;
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client_ < 0) return false;
    // Packets are small and each waits for its answer: no batching.
    const int on = 1;
    ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A client that comes while the board runs halts it where it is.
    if (state_ == State::Listening) last_signal_ = kSigTrap;
    state_ = State::Halted;
    reader_ = PacketReader();
    last_reply_.clear();
    std::fprintf(stderr, "vboard: GDB connected\n");
    return true;
}

// One client at a time: another is told so by the connection's end.
void GdbServer::turn_away_others() {
    pollfd in{listener_, POLLIN, 0};
    if (listener_ < 0 || ::poll(&in, 1, 0) <= 0) return;
    const int other = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (other < 0) return;
    ::close(other);
    std::fprintf(stderr, "vboard: another GDB was turned away: one client at a time\n");
}

std::optional<std::string> GdbServer::receive(std::chrono::milliseconds wait) {
    pollfd in{client_, POLLIN, 0};
    const int ready = ::poll(&in, 1, static_cast<int>(wait.count()));
    if (ready <= 0) return std::string();  // nothing yet, or a signal came
    char buffer[4096];
    const ssize_t n = ::recv(client_, buffer, sizeof buffer, 0);
    if (n > 0) return std::string(buffer, static_cast<std::size_t>(n));
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return std::string();
    return std::nullopt;
}

void GdbServer::take(Incoming incoming) {
    switch (incoming.kind) {
    case Incoming::Kind::Ack:
        break;
    case Incoming::Kind::Nack:
        write_all(last_reply_);
        break;
    case Incoming::Kind::BadChecksum:
        write_all("-");
        break;
    case Incoming::Kind::Interrupt:
        if (state_ == State::Running) board_.request_halt();
        break;
    case Incoming::Kind::Packet:
        write_all("+");
        if (state_ == State::Running)
            deferred_.push_back(std::move(incoming.payload));
        else if (state_ == State::Halted)
            answer(incoming.payload);
        break;
    }
}

void GdbServer::answer(std::string_view packet) {
    if (const std::optional<std::string> reply = reply_to(packet)) send(*reply);
}

// The reply to a packet; none for those answered later (a continue) or never
// (a kill).
std::optional<std::string> GdbServer::reply_to(std::string_view packet) {
    if (packet.empty()) return std::string();
    const std::string_view args = packet.substr(1);
    switch (packet[0]) {
    case '?': return stop_reply(last_signal_);
    case 'g': return read_registers();
    case 'G': return write_registers(args);
    case 'p': return read_register(args);
    case 'P': return write_register(args);
    case 'm': return read_memory(args);
    case 'M': return write_memory(args, false);
    case 'X': return write_memory(args, true);
    case 'c':
    case 'C':
    case 's':
    case 'S': return resume(packet.substr(0, 1), args);
    case 'Z':
    case 'z': return breakpoint(packet);
    case 'H':
    case 'T': return std::string("OK");  // the one thread
    case 'D':
        send("OK");
        leave(State::Listening, "GDB detached; the run goes on");
        return std::nullopt;
    case 'k':
        leave(State::Killed, "GDB ended the run");
        return std::nullopt;
    case 'q': return query(packet);
    case 'v':
        if (packet == "vCont?") return std::string("vCont;c;C;s;S");
        if (packet.starts_with("vCont;")) {
            // One thread: the first action is the one that applies to it.
            const std::string_view action = packet.substr(6, packet.find_first_of(":;", 6) - 6);
            if (action.empty()) return std::string("E01");
            return resume(action.substr(0, 1), action.substr(1));
        }
        return std::string();
    default: return std::string();
    }
}

std::string GdbServer::query(std::string_view packet) {
    if (packet.starts_with("qSupported")) return std::string(kSupported);
    if (packet.starts_with("qRcmd,")) return monitor(packet.substr(6));
    if (packet == "qAttached") return "1";  // on quit GDB detaches and the run goes on
    if (packet == "qC") return "QC1";
    constexpr std::string_view kXfer = "qXfer:features:read:";
    if (!packet.starts_with(kXfer)) return std::string();
    const std::string_view rest = packet.substr(kXfer.size());
    const std::size_t colon = rest.find(':');
    if (rest.substr(0, colon) != "target.xml" || colon == std::string_view::npos) return "E00";
    const auto range = parse_range(rest.substr(colon + 1));
    if (!range) return "E01";
    if (range->address >= kTargetXml.size()) return "l";
    const std::string_view part = kTargetXml.substr(range->address, range->length);
    const bool last = range->address + part.size() >= kTargetXml.size();
    return (last ? "l" : "m") + escape_binary(part);
}

// c, C, s and S, and their vCont forms: C and S take a signal first, which
// this board has no use for; c and s may give the address to resume at.
std::optional<std::string> GdbServer::resume(std::string_view action, std::string_view args) {
    const bool step = action == "s" || action == "S";
    if (!step && action != "c" && action != "C") return std::string("E01");
    if (action == "C" || action == "S") {
        const std::size_t semicolon = args.find(';');
        args = semicolon == std::string_view::npos ? std::string_view() : args.substr(semicolon + 1);
    }
    if (!args.empty()) {
        const auto address = parse_number(args);
        if (!address || !is_code_address(board_, *address)) return std::string("E01");
        board_.cpu().set_reg(CoreReg::PC, *address);
    }
    if (step) return stopped(board_.step());
    state_ = State::Running;
    return std::nullopt;
}

void GdbServer::report_stop(RunEnd end) {
    if (state_ != State::Running) return;
    state_ = State::Halted;
    send(stopped(end));
    while (!deferred_.empty() && state_ == State::Halted) {
        const std::string packet = std::move(deferred_.front());
        deferred_.pop_front();
        answer(packet);
    }
}

std::string GdbServer::stopped(RunEnd end) {
    last_signal_ = end == RunEnd::Halted ? kSigInt : kSigTrap;
    if (end == RunEnd::Watchpoint && board_.watch_hit()) {
        const WatchHit& hit = *board_.watch_hit();
        const char* kind = hit.kind == WatchKind::Write ? "watch" : hit.kind == WatchKind::Read ? "rwatch" : "awatch";
        char reply[32];
        std::snprintf(reply, sizeof reply, "T%02X%s:%x;", last_signal_, kind, hit.address);
        return reply;
    }
    if (end == RunEnd::Fault) {
        last_signal_ = kSigSegv;
        if (!fault_announced_)
            std::fprintf(stderr, "vboard: the firmware faulted: %s; GDB has the board halted there\n",
                         board_.describe_fault().c_str());
        fault_announced_ = true;
    }
    return stop_reply(last_signal_);
}

void GdbServer::report_exit(int exit_code) {
    if (state_ == State::Running) {
        char reply[4];
        std::snprintf(reply, sizeof reply, "W%02x", exit_code & 0xFF);
        send(reply);
    }
    leave(State::Killed, nullptr);
}

std::string GdbServer::read_registers() const {
    std::string out;
    for (const CoreReg r : kRegisters) out += register_hex(board_.cpu().reg(r));
    return out;
}

std::string GdbServer::write_registers(std::string_view hex) {
    if (hex.size() != std::size(kRegisters) * 8) return "E01";
    std::uint32_t values[std::size(kRegisters)];
    for (std::size_t i = 0; i < std::size(kRegisters); ++i) {
        const auto value = parse_register_hex(hex.substr(i * 8, 8));
        if (!value) return "E01";
        values[i] = *value;
    }
    for (std::size_t i = 0; i < std::size(kRegisters); ++i) board_.cpu().set_reg(kRegisters[i], values[i]);
    return "OK";
}

std::string GdbServer::read_register(std::string_view args) const {
    const auto n = parse_number(args);
    if (!n || *n >= std::size(kRegisters)) return "E01";
    return register_hex(board_.cpu().reg(kRegisters[*n]));
}

std::string GdbServer::write_register(std::string_view args) {
    const std::size_t equals = args.find('=');
    if (equals == std::string_view::npos) return "E01";
    const auto n = parse_number(args.substr(0, equals));
    const auto value = parse_register_hex(args.substr(equals + 1));
    if (!n || *n >= std::size(kRegisters) || !value) return "E01";
    board_.cpu().set_reg(kRegisters[*n], *value);
    return "OK";
}

std::string GdbServer::read_memory(std::string_view args) const {
    const auto range = parse_range(args);
    if (!range || range->length > kMaxReadBytes) return "E01";
    std::vector<std::uint8_t> bytes(range->length);
    if (!board_.read_memory(range->address, bytes)) return "E01";
    return to_hex(bytes);
}

// M addr,length:hex and X addr,length:binary.
std::string GdbServer::write_memory(std::string_view args, bool binary) {
    const std::size_t colon = args.find(':');
    if (colon == std::string_view::npos) return "E01";
    const auto range = parse_range(args.substr(0, colon));
    const std::string_view data = args.substr(colon + 1);
    std::optional<std::vector<std::uint8_t>> bytes;
    if (binary) {
        if (const auto raw = unescape_binary(data)) bytes.emplace(raw->begin(), raw->end());
    } else {
        bytes = from_hex(data);
    }
    if (!range || !bytes || bytes->size() != range->length) return "E01";
    if (bytes->empty()) return "OK";  // GDB's probe for X
    return board_.write_memory(range->address, *bytes) ? "OK" : "E01";
}

// Z0/z0 and Z1/z1 alike: this board's breakpoints are all the core's own.
// Z2 to Z4 are write, read and access watchpoints.
std::string GdbServer::breakpoint(std::string_view packet) {
    if (packet.size() < 2 || packet[1] < '0' || packet[1] > '4') return std::string();
    const std::string_view args = packet.substr(2);
    const auto range = args.starts_with(',') ? parse_range(args.substr(1)) : std::nullopt;
    if (!range) return "E01";
    if (packet[1] >= '2') {
        constexpr WatchKind kKinds[] = {WatchKind::Write, WatchKind::Read, WatchKind::Access};
        const Watchpoint w{range->address, range->length, kKinds[packet[1] - '2']};
        if (packet[0] == 'z') {
            board_.remove_watchpoint(w);
            std::erase(watchpoints_, w);
            return "OK";
        }
        if (!board_.add_watchpoint(w)) return "E01";
        watchpoints_.push_back(w);
        return "OK";
    }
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

void GdbServer::send(std::string_view payload) {
    last_reply_ = frame(payload);
    write_all(last_reply_);
}

void GdbServer::write_all(std::string_view bytes) {
    while (!bytes.empty() && client_ >= 0) {
        const ssize_t n = ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd out{client_, POLLOUT, 0};
            if (::poll(&out, 1, kSendTimeoutMs) > 0) continue;
        }
        return lose_client();
    }
}

void GdbServer::lose_client() { leave(State::Listening, "GDB went away; the run goes on"); }

// The board runs on as without a debugger (Listening), or the run ends (Killed).
void GdbServer::leave(State state, const char* message) {
    for (const std::uint32_t address : breakpoints_) board_.remove_breakpoint(address);
    breakpoints_.clear();
    for (const Watchpoint& w : watchpoints_) board_.remove_watchpoint(w);
    watchpoints_.clear();
    deferred_.clear();
    if (client_ >= 0) ::close(client_);
    client_ = -1;
    if (state == State::Killed && listener_ >= 0) {
        ::close(listener_);
        listener_ = -1;
    }
    state_ = state;
    if (message) std::fprintf(stderr, "vboard: %s\n", message);
}

}  // namespace vboard::cli
