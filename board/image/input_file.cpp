/*
 * Loads one regular file into a vector, checking its kind by path before the open and again on the
 * open descriptor. The size comes from the second check and is held against the limit before
 * memory is allocated. Each failure leaves as an InputFileError that begins with the path.
 */
#include "image/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vboard {

namespace {

const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// A limit of 1048576 reads "1 MiB", one of 1000 reads "1000 bytes".
std::string size_text(std::uint64_t bytes) {
    if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// Closes the descriptor on every way out, the throws included. A copy would close it a second
// time.
struct Fd {
    int fd;
    ~Fd() { if (fd >= 0) ::close(fd); }
};

}  // namespace

std::vector<std::uint8_t> read_input_file(const std::string& path, std::uint64_t max_bytes,
                                          const std::string& what) {
    const auto fail = [&path](const std::string& why) { return InputFileError(path + ": " + why); };
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw fail(std::string("cannot open: ") + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw fail(std::string("is ") + kind_of(st.st_mode) + ", not a file");
    // Non-blocking, in case the path became a FIFO since: the open must not wait.
    const Fd file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) throw fail(std::string("cannot open: ") + std::strerror(errno));
    // The path may name something else by now, so the descriptor itself is examined.
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw fail(std::string("is ") + kind_of(st.st_mode) + ", not a file");
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > max_bytes)
        throw fail(std::to_string(size) + " bytes, more than the " + size_text(max_bytes) + " " + what +
                   " may have");

    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::size_t done = 0;
    // read() may return fewer bytes than asked for, so `done` marks where the next call goes on.
    // Bytes added to the file after fstat are not read.
    while (done < bytes.size()) {
        const ssize_t n = ::read(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw fail(std::string("cannot read: ") + std::strerror(errno));
        if (n == 0) break;  // shorter than it was a moment ago
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace vboard
