// The GDB stub's connection: one client at a time over TCP on the loopback
// interface (a debugger's port must not be open to the network). It listens
// for the whole run: once a client has left, the next one that connects
// halts the core where it is; one that comes while another is connected is
// turned away. It acknowledges the client's packets, asks again for one with
// a bad checksum, sends its last one again on a '-', and holds the packets
// that come while the board runs until it stops. What a packet means and
// what to answer is the stub's (gdb_stub.h); the framing is gdb_protocol.h's.
//
// The session that owns the board calls serve() while the client holds the
// board halted and between its slices while the board runs. The board runs
// here only for single steps and GDB's moves through the run's history
// (reverse_history.h): a continue that goes on live hands it back to the session's run
// loop, which reports the stop (a breakpoint, the halt a Ctrl-C asked for, a
// fault) with report_stop().
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "board.h"
#include "vboard/gdb/gdb_protocol.h"
#include "vboard/gdb/gdb_stub.h"
#include "vboard/input/input_queue.h"

namespace vboard::cli {

class GdbServer {
public:
    enum class State {
        Waiting,    // for the first client; the board stays halted at reset
        Halted,     // by the client
        Running,    // until it stops or the client interrupts it
        Free,       // running, no stop awaited: the client's packets answered as they come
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
    void report_stop(Stop end);
    // The run is over; a client waiting for a stop hears that it exited.
    void report_exit(int exit_code);
    bool has_client() const { return client_ >= 0; }
    // GDB looks at a moment of the run's history, not at its end.
    bool in_past() const { return stub_.history() && stub_.history()->in_past(); }

private:
    bool accept_client(std::chrono::milliseconds wait);
    void turn_away_others();
    // What arrived within `wait`, empty for nothing; none when the client is gone.
    std::optional<std::string> receive(std::chrono::milliseconds wait);
    void take(gdb::Incoming incoming);
    void answer(std::string_view packet);
    void send(std::string_view payload);
    void write_all(std::string_view bytes);
    void lose_client();
    void leave(State state, const char* message);

    Board& board_;
    GdbStub stub_;
    int listener_ = -1;
    int client_ = -1;
    std::uint16_t port_ = 0;
    State state_ = State::Waiting;
    gdb::PacketReader reader_;
    std::deque<std::string> deferred_;  // packets that came while the board ran
    std::string last_reply_;            // framed, for a '-'
};

}  // namespace vboard::cli
