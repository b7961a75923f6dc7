/*
 * Counts the runs of the blocks the core reports and turns them, on demand, into counts for lines,
 * functions and branches. The constructor copies the flash code into halfwords indexed from base_
 * and lists its conditional branches. block_begins() settles the block reported before, whose
 * branch outcome shows only in where the next one starts, then looks up the new one; finish()
 * settles the last. coverage() spreads the runs over instructions and maps these to the source,
 * without a block still pending.
 */
#include "coverage.h"

#include <algorithm>
#include <map>

#include "chip/memory_map.h"
#include "cpu/thumb_access.h"

namespace vboard {

namespace {

struct ConditionalBranch {
    std::uint32_t target;
};

// B<cond> (T1, T3), CBZ and CBNZ at `pc`, as the Armv7-M encodings give
// them; the target is relative to the instruction's address plus 4.
std::optional<ConditionalBranch> decode_conditional_branch(std::uint32_t pc, std::uint16_t hw1,
                                                           std::uint16_t hw2) {
    if ((hw1 & 0xF000) == 0xD000) {
        const unsigned cond = (hw1 >> 8) & 0xF;
        if (cond >= 0xE) return std::nullopt;  // UDF, SVC
        // The offset counts halfwords and is signed: 0xD0FE gives -2 * 2 = -4, so the target is pc
        // itself.
        const auto imm = static_cast<std::int32_t>(static_cast<std::int8_t>(hw1 & 0xFF)) * 2;
        return ConditionalBranch{pc + 4 + static_cast<std::uint32_t>(imm)};
    }
    // The mask leaves out bit 11, which tells CBNZ from CBZ, and bit 9, the offset's top bit. The
    // offset has no sign, so these branch only forward, to between 0 and 126 bytes past pc + 4.
    if ((hw1 & 0xF500) == 0xB100) {
        const std::uint32_t imm = ((hw1 >> 9) & 1) << 6 | ((hw1 >> 3) & 0x1F) << 1;
        return ConditionalBranch{pc + 4 + imm};
    }
    if ((hw1 & 0xF800) == 0xF000 && (hw2 & 0xD000) == 0x8000) {
        const unsigned cond = (hw1 >> 6) & 0xF;
        if (cond >= 0xE) return std::nullopt;  // the branches and miscellaneous control
        const std::uint32_t s = (hw1 >> 10) & 1, j1 = (hw2 >> 13) & 1, j2 = (hw2 >> 11) & 1;
        std::uint32_t imm = s << 20 | j2 << 19 | j1 << 18 | (hw1 & 0x3Fu) << 12 | (hw2 & 0x7FFu) << 1;
        // Copies the sign, bit 20, into bits 21 to 31, so that the unsigned sum below wraps round
        // to a backward target.
        if (s) imm |= 0xFFE00000u;
        return ConditionalBranch{pc + 4 + imm};
    }
    return std::nullopt;
}

// The code the image holds as it runs it: a function copied to RAM has its
// bytes in flash, at another address.
bool in_flash(const SourceRange& r) { return r.end <= map::kFlashBase + map::kFlashSize; }

}  // namespace

CoverageRecorder::CoverageRecorder(const LineTable& lines, const Image& image, Cycles now)
    : lines_(lines), pending_at_(now) {
    std::uint32_t end = 0;
    base_ = UINT32_MAX;
    for (const SourceRange& r : lines.ranges()) {
        if (!in_flash(r)) continue;
        base_ = std::min(base_, r.address & ~1u);
        end = std::max(end, r.end);
    }
    // With no range in flash, code_ stays empty, so block_begins() takes every block as outside
    // and never indexes blocks_.
    if (end == 0) return;
    code_.assign((end - base_ + 1) / 2, 0);
    for (const Segment& s : image.segments()) {
        for (std::uint32_t i = 0; i < code_.size(); ++i) {
            const std::uint64_t at = std::uint64_t{base_} + 2 * i;
            // A halfword must lie whole in one segment; the others stay 0, which decodes as a
            // narrow instruction and no branch.
            if (at < s.address || at + 2 > s.address + s.bytes.size()) continue;
            const std::size_t o = at - s.address;
            code_[i] = static_cast<std::uint16_t>(s.bytes[o] | s.bytes[o + 1] << 8);
        }
    }
    first_.assign(code_.size(), 0);
    // Index 0 means none in first_, next and pending_, so a dummy takes it before any real block
    // is added.
    blocks_.push_back({0, 0});
    find_branches();
}

std::uint16_t CoverageRecorder::halfword(std::uint32_t address) const {
    const std::uint32_t i = (address - base_) / 2;
    return address >= base_ && i < code_.size() ? code_[i] : 0;
}

// Walks forward only, carrying pc from range to range: a wide instruction at 0x100 in a range
// ending at 0x102 leaves pc at 0x104, so its second half is not decoded as an instruction of the
// next range. As pc never goes back, branches_ comes out sorted by address, which the search in
// add_block() needs.
void CoverageRecorder::find_branches() {
    const std::vector<AddressSpan>& data = lines_.data();
    auto span = data.begin();
    std::uint32_t pc = 0;
    for (const SourceRange& r : lines_.ranges()) {
        if (!in_flash(r)) continue;
        // A range that does not follow on from the last starts a walk of its own.
        pc = std::max(pc, r.address);
        while (pc < r.end) {
            while (span != data.end() && span->end <= pc) ++span;
            if (span != data.end() && span->address <= pc) {
                pc = span->end;
                continue;
            }
            const std::uint16_t hw1 = halfword(pc), hw2 = halfword(pc + 2);
            if (const auto b = decode_conditional_branch(pc, hw1, hw2))
                branches_.push_back({pc, b->target, pc + (is_wide_thumb(hw1) ? 4u : 2u)});
            pc += is_wide_thumb(hw1) ? 4 : 2;
        }
    }
}

void CoverageRecorder::block_begins(std::uint32_t address, std::uint32_t size, Cycles now) {
    if (pending_ && now != pending_at_) {
        Block& b = blocks_[pending_];
        ++b.runs;
        if (b.branch >= 0) {
            Branch& branch = branches_[static_cast<std::size_t>(b.branch)];
            // A start that is neither address, such as an exception handler's, counts for neither
            // way.
            if (address == branch.target) ++branch.taken;
            else if (address == branch.after) ++branch.not_taken;
        }
    }
    // Below base_ the subtraction wraps to a large number, so one comparison turns away addresses
    // on both sides of the code.
    pending_ = address - base_ < 2 * code_.size() ? block_at(address, size) : 0;
    pending_at_ = now;
}

void CoverageRecorder::finish(Cycles now) {
    if (pending_ && now != pending_at_) ++blocks_[pending_].runs;
    pending_ = 0;
    pending_at_ = now;
}

std::uint32_t CoverageRecorder::block_at(std::uint32_t address, std::uint32_t size) {
    std::uint32_t i = first_[(address - base_) / 2];
    while (i && blocks_[i].size != size) i = blocks_[i].next;
    return i ? i : add_block(address, size);
}

std::uint32_t CoverageRecorder::add_block(std::uint32_t address, std::uint32_t size) {
    Block b{address, size};
    std::uint32_t last = address;
    // Instructions are 2 or 4 bytes long, so the last is found by walking from the start: 6 bytes
    // at 0x100 holding a wide and then a narrow one end in the one at 0x104.
    for (std::uint32_t pc = address; pc < address + size; pc += is_wide_thumb(halfword(pc)) ? 4 : 2) last = pc;
    const auto it = std::lower_bound(branches_.begin(), branches_.end(), last,
                                     [](const Branch& br, std::uint32_t a) { return br.address < a; });
    if (it != branches_.end() && it->address == last) b.branch = static_cast<std::int32_t>(it - branches_.begin());
    const auto index = static_cast<std::uint32_t>(blocks_.size());
    std::uint32_t& first = first_[(address - base_) / 2];
    b.next = first;
    first = index;
    blocks_.push_back(b);
    return index;
}

Coverage CoverageRecorder::coverage() const {
    // How often each instruction ran, by its first halfword.
    std::vector<std::uint64_t> ran(code_.size(), 0);
    for (const Block& b : blocks_) {
        if (b.runs == 0) continue;
        // Only first halfwords are credited; a block may run on past the last range, hence the
        // bound on the index.
        for (std::uint32_t pc = b.address; pc < b.address + b.size; pc += is_wide_thumb(halfword(pc)) ? 4 : 2)
            if (const std::uint32_t i = (pc - base_) / 2; i < ran.size()) ran[i] += b.runs;
    }
    const auto ran_at = [&](std::uint32_t address) { return ran[(address - base_) / 2]; };

    std::vector<std::map<std::uint32_t, std::uint64_t>> lines(lines_.files().size());
    for (const SourceRange& r : lines_.ranges()) {
        if (!in_flash(r)) continue;
        std::uint64_t most = 0;
        for (std::uint32_t a = r.address; a < r.end; a += 2) most = std::max(most, ran_at(a));
        // Indexing makes the entry even at 0 runs, so lines that never ran are reported too. A
        // line with several ranges takes the highest count, not the sum: 5 and 3 give 5.
        std::uint64_t& line = lines[r.file][r.line];
        line = std::max(line, most);
    }
    Coverage out;
    std::vector<int> file_of(lines_.files().size(), -1);
    for (std::size_t f = 0; f < lines.size(); ++f) {
        if (lines[f].empty()) continue;
        FileCoverage file{.path = lines_.files()[f], .functions = {}, .lines = {}, .branches = {}};
        for (const auto& [line, count] : lines[f]) file.lines.push_back({line, count});
        file_of[f] = static_cast<int>(out.files.size());
        out.files.push_back(std::move(file));
    }
    const auto file = [&](std::uint32_t index) -> FileCoverage& {
        return out.files[static_cast<std::size_t>(file_of[index])];
    };
    for (const SourceFunction& fn : lines_.functions())
        if (const SourceRange* r = lines_.range_at(fn.address); r && in_flash(*r))
            file(fn.file).functions.push_back({fn.name, fn.line, ran_at(fn.address)});
    // Numbers each line's branches from 0; branches_ is in address order, so the numbers follow
    // it.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> blocks_on_line;
    for (const Branch& b : branches_) {
        const SourceRange* r = lines_.range_at(b.address);
        if (!r) continue;
        const bool reached = ran_at(b.address) > 0;
        file(r->file).branches.push_back(
            {.line = r->line,
             .block = blocks_on_line[{r->file, r->line}]++,
             .taken = reached ? std::optional(b.taken) : std::nullopt,
             .not_taken = reached ? std::optional(b.not_taken) : std::nullopt});
    }
    for (FileCoverage& f : out.files) {
        std::stable_sort(f.functions.begin(), f.functions.end(),
                         [](const auto& a, const auto& b) { return a.line < b.line; });
        std::stable_sort(f.branches.begin(), f.branches.end(), [](const auto& a, const auto& b) {
            return a.line != b.line ? a.line < b.line : a.block < b.block;
        });
    }
    // Left until last, as file_of holds positions in the unsorted list.
    std::sort(out.files.begin(), out.files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return out;
}

}  // namespace vboard
