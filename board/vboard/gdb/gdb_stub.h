// What GDB's Remote Serial Protocol means for the board: one packet's
// payload in; the payloads to send back, and whether the core stays halted,
// runs, or the client detaches or ends the run, out. All-stop mode with one
// thread. The connection that carries the packets, their framing and
// acknowledgements, and when the board runs are the server's (gdb_server.h):
// there are no sockets here.
//
// GDB sees r0-r12, sp, lr, pc, xpsr and primask, and the flash, the RAMs and
// the boot ROM. Peripheral registers are read through the models' peek
// (Board::peek_registers), not the engine, whose read would have the side
// effects of the firmware's: no FIFO popped, no flag cleared. A read the
// models cannot give (a block not modelled, a register without a read free of
// side effects) is refused with the reason as the error reply (E.text) to a
// client that takes one (qSupported's error-message+), otherwise E01 and the
// reason as the board's warning, once. Writes to them are refused (E01). The target
// description says there is no OS (osabi none), so that GDB steps with the
// stub's single steps and unwinds exception frames. Watchpoints (Z2 to Z4)
// are the core's four comparators, on RAM. `monitor help` lists the
// monitor commands (gdb_monitor.cpp). Packets the stub does not know get the
// empty reply; those it knows with arguments it cannot use get E01.
//
// While a client is attached the run keeps its history (reverse_history.h),
// and the stub answers GDB's reverse step and continue (bs, bc): back to the
// previous instruction, or to the latest breakpoint or watched write, and
// "replaylog:begin" in the stop reply at the history's start. While GDB looks
// at the past, s and c go forward along the history, and the run goes on
// live once they reach its end; writes of registers and memory there are
// refused (E01): the past is as it was run.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "board.h"
#include "vboard/gdb/reverse_history.h"
#include "vboard/input/input_queue.h"

namespace vboard::cli {

class GdbStub {
public:
    enum class Next {
        Halted,     // the core is (or now stays) halted for the client's next packet
        Run,        // a continue: the stop is answered once the board stops
        Free,       // the core runs on with no stop awaited (monitor reset run)
        Unchanged,  // halted or running free, as it was (the monitor's inputs)
        Detach,     // the client leaves, and the run goes on
        Kill,       // the client asked for the end of the run
    };
    struct Answer {
        std::vector<std::string> payloads;  // in the order they go out
        Next next = Next::Halted;
        bool operator==(const Answer&) const = default;
    };

    // The monitor's inputs go into `inputs`.
    GdbStub(Board& board, InputQueue& inputs) : board_(board), inputs_(inputs) {}
    GdbStub(const GdbStub&) = delete;
    GdbStub& operator=(const GdbStub&) = delete;

    // `packet` as the client sent it, binary escapes and all.
    Answer answer(std::string_view packet);
    // The stop reply for the end of a continue (or of a free run, which no
    // reply awaits).
    std::string stopped(Stop end);
    // `monitor halt`, which stops a core that runs.
    static bool is_halt_command(std::string_view packet);
    // The reply to a client waiting for a stop when the run is over instead.
    static std::string exited(int exit_code);

    // A client that connects finds the core halted where it is, for a
    // SIGTRAP; while it is there a BKPT halts the core for it (SIGTRAP), as
    // a probe's does.
    void client_arrived() {
        last_signal_ = kSigTrap;
        board_.set_debugger_attached(true);
        history_.emplace(board_);
    }
    const ReverseHistory* history() const { return history_ ? &*history_ : nullptr; }
    // Its breakpoints and watchpoints go with it.
    void client_left();

private:
    static constexpr int kSigInt = 2;
    static constexpr int kSigTrap = 5;
    static constexpr int kSigSegv = 11;

    std::string query(std::string_view packet) const;
    Answer resume(std::string_view action, std::string_view args);
    // bs and bc.
    std::string reverse(std::string_view packet);
    // The stop reply for a move through the history.
    std::string arrived(const ReverseHistory::Arrival& arrival);
    bool in_past() const { return history_ && history_->in_past(); }
    std::string read_registers() const;
    std::string write_registers(std::string_view hex);
    std::string read_register(std::string_view args) const;
    std::string write_register(std::string_view args);
    std::string read_memory(std::string_view args) const;
    std::string write_memory(std::string_view args, bool binary);
    std::string breakpoint(std::string_view packet);
    // qRcmd: what `monitor ...` sends.
    Answer monitor(std::string_view hex_command);

    Board& board_;
    InputQueue& inputs_;
    std::set<std::uint32_t> breakpoints_;
    std::vector<Watchpoint> watchpoints_;
    std::optional<ReverseHistory> history_;  // while a client is attached
    int last_signal_ = kSigTrap;  // what '?' answers
    bool error_messages_ = false;  // the client takes E.text replies
    bool fault_announced_ = false;
};

}  // namespace vboard::cli
