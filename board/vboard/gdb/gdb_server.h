// A GDB remote stub for the board: one client at a time over TCP on the
// loopback interface (a debugger's port must not be open to the network),
// speaking the Remote Serial Protocol in all-stop mode with one thread. It
// listens for the whole run: once a client has left, the next one that
// connects halts the core where it is; one that comes while another is
// connected is turned away.
//
// The session that owns the board calls serve() while the client holds the
// board halted and between its slices while the board runs. The server runs
// the board itself only for single steps: a continue hands it back to the
// session's run loop, which reports the stop (a breakpoint, the halt a Ctrl-C
// asked for, a fault) with report_stop().
//
// GDB sees r0-r12, sp, lr, pc, xpsr and primask, and the flash, the RAMs and
// the boot ROM. Peripheral registers are refused (E01): reading one through
// the engine would have the side effects of the firmware's reads. The target
// description says there is no OS (osabi none), so that GDB steps with the
// stub's single steps and unwinds exception frames. Watchpoints (Z2 to Z4)
// are the core's four comparators, on RAM. `monitor help` lists the
// monitor commands (gdb_monitor.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "board.h"
#include "vboard/gdb/gdb_protocol.h"
#include "vboard/input/input_queue.h"

namespace vboard::cli {

class GdbServer {
public:
    enum class State {
        Waiting,    // for the first client; the board stays halted at reset
        Halted,     // by the client
        Running,    // until it stops or the client interrupts it
        Listening,  // the client left: the run goes on, and a new one may come
        Killed,     // the client asked for the end of the run
    };

    // Listens on 127.0.0.1:`port`, any free port for 0; the monitor's
    // inputs go into `inputs`. Throws UsageError.
    GdbServer(Board& board, InputQueue& inputs, std::uint16_t port);
    ~GdbServer();
    GdbServer(const GdbServer&) = delete;
    GdbServer& operator=(const GdbServer&) = delete;

    std::uint16_t port() const { return port_; }
    State state() const { return state_; }
    bool holds_board() const { return state_ == State::Waiting || state_ == State::Halted; }

    // Answers what the client has sent, waiting at most `wait` for something
    // to arrive; returns once something has been taken in.
    void serve(std::chrono::milliseconds wait);
    // The board stopped while it ran for the client.
    void report_stop(RunEnd end);
    // The run is over; a client waiting for a stop hears that it exited.
    void report_exit(int exit_code);
    bool has_client() const { return client_ >= 0; }

private:
    bool accept_client(std::chrono::milliseconds wait);
    void turn_away_others();
    // What arrived within `wait`, empty for nothing; none when the client is gone.
    std::optional<std::string> receive(std::chrono::milliseconds wait);
    void take(gdb::Incoming incoming);
    void answer(std::string_view packet);
    std::optional<std::string> reply_to(std::string_view packet);
    std::string query(std::string_view packet);
    std::optional<std::string> resume(std::string_view action, std::string_view args);
    std::string stopped(RunEnd end);
    std::string read_registers() const;
    std::string write_registers(std::string_view hex);
    std::string read_register(std::string_view args) const;
    std::string write_register(std::string_view args);
    std::string read_memory(std::string_view args) const;
    std::string write_memory(std::string_view args, bool binary);
    std::string breakpoint(std::string_view packet);
    // qRcmd: what `monitor ...` sends.
    std::string monitor(std::string_view hex_command);
    void output(std::string_view text);  // to the GDB console, as O packets
    void send(std::string_view payload);
    void write_all(std::string_view bytes);
    void lose_client();
    void leave(State state, const char* message);

    Board& board_;
    InputQueue& inputs_;
    int listener_ = -1;
    int client_ = -1;
    std::uint16_t port_ = 0;
    State state_ = State::Waiting;
    gdb::PacketReader reader_;
    std::deque<std::string> deferred_;  // packets that came while the board ran
    std::string last_reply_;            // framed, for a '-'
    std::set<std::uint32_t> breakpoints_;
    std::vector<Watchpoint> watchpoints_;
    int last_signal_;
    bool fault_announced_ = false;
};

}  // namespace vboard::cli
