#include "vboard/outputs/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "vboard/command_line/options.h"

namespace vboard::cli {

namespace {

std::string cannot_write(const std::string& name, int error) {
    return name + ": cannot write: " + std::strerror(error);
}

// Standard output's first failure (an errno), 0 for none.
std::atomic<int> g_standard_output_error = 0;
// Closed when the program started: /dev/null stands in for it.
bool g_standard_output_closed = false;

void standard_output_failed(int error) {
    int none = 0;
    g_standard_output_error.compare_exchange_strong(none, error ? error : EIO);
}

// The file at `path` for writing, as it is; made when it is not there, and
// then `created` is set.
int open_unemptied(const std::string& path, bool& created) {
    constexpr int kFlags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
    int fd = ::open(path.c_str(), kFlags);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
        created = true;
        return fd;
    }
    // A link to a file not there yet: made, but the link is not this object's
    // to remove.
    return errno == EEXIST ? ::open(path.c_str(), kFlags | O_CREAT, 0666) : fd;
}

}  // namespace

OutputFile::OutputFile(const std::string& path, bool dash) : name_(path) {
    if (dash && path == "-") {
        // The one stream for it, so that every writer's failures are seen.
        name_ = "standard output";
        if (g_standard_output_closed) throw UsageError(cannot_write(name_, EBADF));
        file_ = stdout;
        standard_output_ = true;
        return;
    }
    const int fd = open_unemptied(path, created_);
    if (fd < 0) throw UsageError(cannot_write(name_, errno));
    struct stat st {};
    empties_ = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        const int error = errno;
        ::close(fd);
        if (created_) ::unlink(path.c_str());
        throw UsageError(cannot_write(name_, error));
    }
}

OutputFile::~OutputFile() {
    if (file_ && !standard_output_) std::fclose(file_);
    if (created_ && !begun_) ::unlink(name_.c_str());
}

void OutputFile::begin() {
    if (std::exchange(begun_, true) || !empties_) return;
    // Flushed first: the end of what was written is where the file ends.
    flush();
    const off_t end = ::ftello(file_);
    if (end < 0 || ::ftruncate(::fileno(file_), end) != 0) failed(errno);
}

void OutputFile::write(std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) failed(errno);
}

void OutputFile::flush() {
    if (std::fflush(file_) != 0) failed(errno);
}

void OutputFile::failed(int error) {
    if (standard_output_)
        standard_output_failed(error);
    else if (error_ == 0)
        error_ = error ? error : EIO;
}

std::optional<std::string> OutputFile::close() {
    if (standard_output_) {
        flush();
        return std::nullopt;
    }
    std::FILE* f = std::exchange(file_, nullptr);
    if (!f) return std::nullopt;
    const bool failed = error_ != 0 || std::ferror(f) != 0;
    errno = 0;
    if (std::fclose(f) != 0 || failed) return cannot_write(name_, error_ ? error_ : errno ? errno : EIO);
    return std::nullopt;
}

int OutputFile::close_at_end(int code) {
    const std::optional<std::string> failure = close();
    if (!failure) return code;
    std::fprintf(stderr, "vboard: %s\n", failure->c_str());
    return code == 0 ? 2 : code;
}

void open_closed_standard_streams() {
    // In order: open() takes the lowest free descriptor, the one closed.
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        if (::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) return;
        if (fd == STDOUT_FILENO) g_standard_output_closed = true;
    }
}

void write_standard_output(std::string_view bytes) {
    if (g_standard_output_closed) {
        if (!bytes.empty()) standard_output_failed(EBADF);
        return;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) standard_output_failed(errno);
}

void flush_standard_output() {
    if (std::fflush(stdout) != 0) standard_output_failed(errno);
}

int standard_output_error() { return g_standard_output_error.load(); }

std::optional<std::string> standard_output_failure() {
    flush_standard_output();
    if (const int error = standard_output_error()) return cannot_write("standard output", error);
    if (std::ferror(stdout)) return cannot_write("standard output", EIO);
    return std::nullopt;
}

}  // namespace vboard::cli
