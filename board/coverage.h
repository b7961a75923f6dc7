// Which lines of the firmware's source ran, how often, and which way each
// conditional branch went: coverage taken from the core's blocks of code as
// they begin, mapped to the source through the image's line table, with no
// rebuild of the firmware.
//
// A block is counted once it has run: when the next block begins at a later
// clock. A block the core was told of but stopped before (the end of a run's
// slice, a reset) is told again when it does run; the clock has not moved
// between the two, and it counts once. An exception taken before a block runs
// moves the clock, so that block counts once more than it ran.
//
// Every instruction of a block counts, as the engine runs blocks whole: an
// instruction an IT block skips counts as run, and so do those after an
// instruction that faulted. A line's count is that of its instruction that
// ran most; a function's, that of its first instruction.
//
// The branches are the conditional ones, B<cond> and CBZ/CBNZ, found in the
// image's code (not in its data: the mapping symbols say which is which).
// Each is taken or not by the block that follows it: the branch's target or
// the instruction after it. A branch made conditional by an IT instruction is
// not one of them, nor are the table branches.
//
// Code outside the line table's ranges, and a block that begins outside them,
// are not counted; nor is code run from RAM (its bytes are in flash, at
// another address), whose lines the report leaves out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chip/clock.h"
#include "cpu/cpu.h"
#include "image/image.h"
#include "image/line_table.h"

namespace vboard {

struct LineCount {
    std::uint32_t line;
    std::uint64_t count;
};

// One conditional branch: `block` numbers those of one line, by address.
struct BranchCount {
    std::uint32_t line;
    std::uint32_t block;
    // Both none when the branch itself never ran.
    std::optional<std::uint64_t> taken;
    std::optional<std::uint64_t> not_taken;
};

struct FunctionCount {
    std::string name;
    std::uint32_t line;
    std::uint64_t count;
};

struct FileCoverage {
    std::string path;
    std::vector<FunctionCount> functions;  // by line
    std::vector<LineCount> lines;          // by line
    std::vector<BranchCount> branches;     // by line, then block
};

// Every file of the line table, by path.
struct Coverage {
    std::vector<FileCoverage> files;
};

class CoverageRecorder final : public BlockObserver {
public:
    // The image's code is copied; `lines` must outlive the recorder.
    // Recording starts at `now`.
    CoverageRecorder(const LineTable& lines, const Image& image, Cycles now);

    void block_begins(std::uint32_t address, std::uint32_t size, Cycles now) override;
    // The block under way at the run's end counts if the clock moved past it.
    void finish(Cycles now);

    Coverage coverage() const;

private:
    struct Block {
        std::uint32_t address;
        std::uint32_t size;
        std::uint64_t runs = 0;
        std::int32_t branch = -1;  // the conditional branch it ends in, in branches_
        std::uint32_t next = 0;    // another block of the same start (another size), 0 for none
    };
    struct Branch {
        std::uint32_t address;
        std::uint32_t target;
        std::uint32_t after;
        std::uint64_t taken = 0;
        std::uint64_t not_taken = 0;
    };

    std::uint32_t block_at(std::uint32_t address, std::uint32_t size);
    std::uint32_t add_block(std::uint32_t address, std::uint32_t size);
    void find_branches();
    std::uint16_t halfword(std::uint32_t address) const;  // 0 outside the code

    const LineTable& lines_;
    std::uint32_t base_ = 0;             // the code: from the first range to the last
    std::vector<std::uint16_t> code_;    // by halfword from base_
    std::vector<std::uint32_t> first_;   // by halfword: the first block starting there, 0 for none
    std::vector<Block> blocks_;          // [0] stands for none
    std::vector<Branch> branches_;       // by address
    std::uint32_t pending_ = 0;          // the block told last, not counted yet
    Cycles pending_at_;
};

}  // namespace vboard
