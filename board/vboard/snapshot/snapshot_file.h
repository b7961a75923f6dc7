// The snapshot file: the whole state of a run at one moment of virtual time,
// to go on from there later (`--load`). Its layout:
//
//     "vboard snapshot\n"     16 bytes
//     format                  u32, kSnapshotFormat
//     vboard version          u64 length, then its bytes ("0.1.0")
//     image                   32 bytes, the SHA-256 of the image file
//     "board" section         the board (Board::save)
//     "run" section           the run's own part: the inputs not yet applied,
//                             then an "attachments" section: each attachment's
//                             part (its name, then its bytes), for those whose
//                             position in the run matters
//
// Numbers are little-endian; a section is its name (u64 length, bytes), its
// length (u64) and its contents (chip/state.h). A snapshot is read only by
// the vboard that wrote it, for the image it was taken of: any other is
// refused with the field that differs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "board.h"
#include "vboard/input/input_queue.h"

namespace vboard::cli {

// 2: the UARTs' interrupt state and the ADC's flags as masks; 3: the
// attachments' parts after the inputs.
inline constexpr std::uint32_t kSnapshotFormat = 3;
// A file larger than this is no snapshot of this board (its memories and
// models come to well under a megabyte).
inline constexpr std::uint64_t kMaxSnapshotBytes = 16 * 1024 * 1024;

// The attachments' parts of a run: each one's name and its bytes.
using AttachmentParts = std::vector<std::tuple<std::string, std::vector<std::uint8_t>>>;
// The run's part: the inputs not yet applied, then the attachments' parts.
void save_run_part(StateWriter& out, const InputQueue& inputs, const AttachmentParts& parts = {});
void load_run_part(StateReader& in, InputQueue& inputs, AttachmentParts& parts);

// The board's state and then the run's (`run`), as the file holds them.
std::vector<std::uint8_t> snapshot_bytes(const Board& board, const std::function<void(StateWriter&)>& run);
// Writes a snapshot made earlier. Throws UsageError when the file cannot be
// written.
void write_snapshot_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
// Both at once.
void write_snapshot(const std::string& path, const Board& board, const std::function<void(StateWriter&)>& run);

// Reads `path`, checks its header against this vboard and the board's image,
// loads the board and gives the run's part to `run`. Throws UsageError with
// what is wrong with the file.
void load_snapshot(const std::string& path, Board& board, const std::function<void(StateReader&)>& run);

}  // namespace vboard::cli
