#include "vboard/outputs/output_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "vboard/command_line/options.h"

namespace vboard::cli {

namespace {

std::string cannot_write(const std::string& name, int error) {
    return name + ": cannot write: " + std::strerror(error);
}

}  // namespace

OutputFile::OutputFile(const std::string& path, bool dash) : name_(path) {
    if (dash && path == "-") {
        name_ = "standard output";
        const int fd = ::dup(STDOUT_FILENO);
        file_ = fd < 0 ? nullptr : ::fdopen(fd, "wb");
        if (!file_ && fd >= 0) ::close(fd);
    } else {
        file_ = std::fopen(path.c_str(), "wb");
    }
    if (!file_) throw UsageError(cannot_write(name_, errno));
}

OutputFile::~OutputFile() {
    if (file_) std::fclose(file_);
}

std::optional<std::string> OutputFile::close() {
    std::FILE* f = std::exchange(file_, nullptr);
    if (!f) return std::nullopt;
    const bool failed = std::ferror(f) != 0;
    errno = 0;
    if (std::fclose(f) != 0 || failed) return cannot_write(name_, errno ? errno : EIO);
    return std::nullopt;
}

int OutputFile::close_at_end(int code) {
    const std::optional<std::string> failure = close();
    if (!failure) return code;
    std::fprintf(stderr, "vboard: %s\n", failure->c_str());
    return code == 0 ? 2 : code;
}

std::optional<std::string> OutputFile::write_whole(const std::string& path, std::string_view contents) {
    try {
        OutputFile file(path);
        std::fwrite(contents.data(), 1, contents.size(), file.get());
        return file.close();
    } catch (const UsageError& e) {
        return e.what();
    }
}

}  // namespace vboard::cli
