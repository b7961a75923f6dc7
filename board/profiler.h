// Where the firmware's cycles go: a profile by function, and by call stack
// for a flame graph, taken from the core's blocks of code as they begin.
//
// Each block's function comes from the image's symbols. The clock's advance
// from one block to the next is the previous block's: its instructions, and
// the time a status poll or an idle loop skipped ahead, since a real core
// spends those cycles in that code too. An exception entry's cycles count to
// the code it interrupted, a return's to the handler.
//
// Calls are seen where the board can see them: a block that begins at a
// function's first instruction, coming from another function, is a call (an
// exception entry is one too, from the code it interrupts); a function that
// branches back to its own first instruction loops, it does not recurse. A
// block in a function further down the stack is a return to it (a tail call
// returns past its caller). Code that no symbol covers is "(unknown)".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "chip/clock.h"
#include "cpu/cpu.h"
#include "image/symbols.h"

namespace vboard {

struct FunctionProfile {
    std::string name;
    Cycles self = 0;
    std::uint64_t calls = 0;
};

class Profiler : public BlockObserver {
public:
    // `symbols` must outlive the profiler. The profile starts at `now`.
    Profiler(const SymbolTable& symbols, Cycles now);

    void block_begins(std::uint32_t address, std::uint32_t size, Cycles now) override;
    // The cycles since the last block, to the code that ran them.
    void finish(Cycles now);

    Cycles total() const { return total_; }
    // Every function that ran or was called, most cycles first.
    std::vector<FunctionProfile> functions() const;
    // "main;KeyHandle;UART0_SendString 1234", one line per stack that ran
    // code, in the folded format flame graph tools read.
    std::string folded() const;
    // The table for people: function, self cycles, share, calls.
    std::string report() const;

private:
    struct Node {
        int function;  // index into names_; -1 for the root
        int parent;
        Cycles self = 0;
        std::map<int, int> children;  // function -> node
    };

    int index_of(const Symbol* function);  // null: (unknown)
    int child(int node, int function);

    const SymbolTable& symbols_;
    std::vector<std::string> names_;
    std::map<std::string, int, std::less<>> index_;
    std::vector<std::uint64_t> calls_;
    std::vector<Node> nodes_;
    int current_ = 0;  // the node of the code running now
    Cycles last_;
    Cycles total_ = 0;
};

}  // namespace vboard
