// A file a run or a suite writes: opened when the run is set up, so that one
// that cannot be written is bad usage before anything runs, emptied only once
// every output of the run is open (begin()), so that a run refused for one
// output leaves the others as they were, and closed at the end, where a write
// that failed on the way is told, in the one message every output gives:
// "PATH: cannot write: REASON".
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace vboard::cli {

class OutputFile {
public:
    // Opens the file without emptying it; "-" is standard output where
    // `dash` allows it. Throws UsageError.
    explicit OutputFile(const std::string& path, bool dash = false);
    // Closes a file not closed yet, saying nothing. A file this object made
    // and never began is removed: the run it was for never started.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The output begins: what the file held before is gone, what was
    // written since it was opened stays.
    void begin();

    std::FILE* get() const { return file_; }
    // The path, or "standard output".
    const std::string& name() const { return name_; }
    void write(std::string_view bytes);
    void flush();
    // Closes it; the message when anything written was lost. Standard output
    // stays open, and its failures are told once, by standard_output_failure().
    std::optional<std::string> close();
    // The same at the end of a run whose exit status is `code` so far: the
    // message goes to standard error, and a run that would have ended well
    // ends with 2, as for any bad output.
    int close_at_end(int code);

private:
    void failed(int error);

    std::string name_;
    std::FILE* file_ = nullptr;
    bool standard_output_ = false;
    bool empties_ = false;  // a regular file, named by its path
    bool created_ = false;  // by this object
    bool begun_ = false;
    int error_ = 0;  // of the first write that failed
};

// At the start, before any file is opened: each of standard input, output
// and error that the caller left closed is opened on /dev/null, so that no
// file opened later takes its descriptor (an output file as descriptor 1
// would take the console's text). Writing a standard output that was closed
// fails as it would have (EBADF), and "-" is refused for it.
void open_closed_standard_streams();

// Standard output carries the console, --trace - or --serial-out -, and the
// suite's lines, all through the one stream `stdout`; these write it and keep
// the first failure, so that a run can end when the reader has gone (EPIPE:
// SIGPIPE is ignored) and say once, at its end, that the rest was lost.
void write_standard_output(std::string_view bytes);
void flush_standard_output();
// The errno of the first write or flush of standard output that failed, 0
// while everything went out.
int standard_output_error();
// "standard output: cannot write: REASON" after a last flush; none when
// everything went out.
std::optional<std::string> standard_output_failure();

}  // namespace vboard::cli
