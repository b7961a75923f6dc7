/*
 * Turns a board and its run into one block of bytes, and such a block back into both. Saving
 * builds the whole block in memory before a file is opened, so it can be taken at one moment and
 * written at another. Loading reads the fields in the order they were written and checks the
 * header before the board is touched; the run's callback comes after the board has loaded.
 */
#include "vboard/snapshot/snapshot_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "image/input_file.h"
#include "image/sha256.h"
#include "vboard/command_line/options.h"

namespace vboard::cli {

namespace {

constexpr std::string_view kMagic = "vboard snapshot\n";

}  // namespace

void save_run_part(StateWriter& out, const InputQueue& inputs, const AttachmentParts& parts) {
    inputs.save(out);
    out.section("attachments", [&parts](StateWriter& w) { w(parts); });
}

// Must read in the order save_run_part writes; a change to either side needs the other changed
// too, and a new kSnapshotFormat.
void load_run_part(StateReader& in, InputQueue& inputs, AttachmentParts& parts) {
    inputs.load(in);
    in.section("attachments", [&parts](StateReader& r) { r(parts); });
}

std::vector<std::uint8_t> snapshot_bytes(const Board& board, const std::function<void(StateWriter&)>& run) {
    StateWriter out;
    out.raw({reinterpret_cast<const std::uint8_t*>(kMagic.data()), kMagic.size()});
    // The format goes first, so that load_snapshot can refuse another layout before it reads a
    // field that may have moved.
    out(kSnapshotFormat, std::string(VBOARD_VERSION), board.image().sha256());
    out.section("board", [&board](StateWriter& w) { board.save(w); });
    out.section("run", run);
    return out.take();
}

void write_snapshot_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file) throw UsageError("cannot write the snapshot " + path + ": " + std::strerror(errno));
    // fwrite may only fill the buffer. The flush brings out a late error, such as a full disk,
    // while it can still be reported: the deleter drops what fclose returns.
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() || std::fflush(file.get()) != 0)
        throw UsageError("cannot write the snapshot " + path + ": " + std::strerror(errno));
}

void write_snapshot(const std::string& path, const Board& board, const std::function<void(StateWriter&)>& run) {
    write_snapshot_bytes(path, snapshot_bytes(board, run));
}

void load_snapshot(const std::string& path, Board& board, const std::function<void(StateReader&)>& run) {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = read_input_file(path, kMaxSnapshotBytes, "a snapshot");
    } catch (const InputFileError& e) {
        throw UsageError(e.what());
    }
    StateReader in(bytes, path);
    try {
        // A file shorter than the magic gives a shorter span, which the four-iterator equal finds
        // unequal: an empty or 5-byte file is reported as no snapshot, not as a failed read.
        const std::span<const std::uint8_t> magic = in.take(std::min(bytes.size(), kMagic.size()));
        if (!std::equal(magic.begin(), magic.end(), kMagic.begin(), kMagic.end()))
            throw UsageError(path + ": not a vboard snapshot");
        std::uint32_t format = 0;
        in(format);
        if (format != kSnapshotFormat)
            throw UsageError(path + ": a snapshot of format " + std::to_string(format) + "; this vboard reads format " +
                             std::to_string(kSnapshotFormat));
        std::string version;
        in(version);
        if (version != VBOARD_VERSION)
            throw UsageError(path + ": a snapshot of vboard " + version + "; this is vboard " VBOARD_VERSION +
                             ", which reads only its own");
        Sha256 image{};
        in(image);
        if (image != board.image().sha256())
            throw UsageError(path + ": a snapshot of another image (SHA-256 " + to_hex(image) + "), not of " +
                             board.image().path() + " (" + to_hex(board.image().sha256()) + ")");
        // From here on the board changes. When the run's part fails or bytes are left over, the
        // throw leaves the board already loaded.
        in.section("board", [&board](StateReader& r) { board.load(r); });
        in.section("run", run);
        if (!in.done()) throw UsageError(path + ": more bytes after the snapshot's end");
    } catch (const StateError& e) {
        throw UsageError(std::string(e.what()));
    }
}

}  // namespace vboard::cli
