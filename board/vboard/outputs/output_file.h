// A file a run or a suite writes: opened when the run is set up, so that one
// that cannot be written is bad usage before anything runs, and closed at
// the end, where a write that failed on the way is told, in the one message
// every output gives: "PATH: cannot write: REASON".
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace vboard::cli {

class OutputFile {
public:
    // "-" is standard output where `dash` allows it. Throws UsageError.
    explicit OutputFile(const std::string& path, bool dash = false);
    // Closes a file not closed yet, saying nothing.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* get() const { return file_; }
    // The path, or "standard output".
    const std::string& name() const { return name_; }
    void flush() { std::fflush(file_); }
    // Closes it; the message when anything written was lost.
    std::optional<std::string> close();
    // The same at the end of a run whose exit status is `code` so far: the
    // message goes to standard error, and a run that would have ended well
    // ends with 2, as for any bad output.
    int close_at_end(int code);

    // `contents` as the whole of the file at `path`; the message when that fails.
    static std::optional<std::string> write_whole(const std::string& path, std::string_view contents);

private:
    std::string name_;
    std::FILE* file_ = nullptr;
};

}  // namespace vboard::cli
