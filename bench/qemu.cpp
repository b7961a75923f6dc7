/*
 * Finds the emulator on PATH and runs one kernel image on it as a child process, timing it from
 * spawn to exit. The kernel number and turn count go in through guest RAM, and the answer comes
 * back as text in two temporary files, which are searched for the result line once the child has
 * ended. Failures are reported in the returned struct's error text, so a caller checks that before
 * using the time or the result.
 */
#include "qemu.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace bench {

namespace {

constexpr std::uint32_t kLm3sRam = 0x2000'0000;

// A file that cannot be opened yields an empty string, so a run that left no output ends up in the
// error branches below.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

std::optional<std::string> find_qemu() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::filesystem::path p = std::filesystem::path(dir) / "qemu-system-arm";
        if (access(p.c_str(), X_OK) == 0) return p.string();
    }
    return std::nullopt;
}

QemuRun run_qemu(const std::string& qemu, const std::string& image, unsigned kernel,
                 std::uint32_t turns) {
    QemuRun run;
    // No display, serial or monitor on the terminal (which could be left in
    // raw mode); the output goes to files read after the exit.
    std::vector<std::string> args = {
        qemu, "-M", "lm3s6965evb", "-display", "none", "-serial", "null", "-monitor", "none",
        "-semihosting", "-kernel", image,
        "-device", "loader,addr=" + std::to_string(kLm3sRam) + ",data=" + std::to_string(kernel) +
                       ",data-len=4",
        "-device", "loader,addr=" + std::to_string(kLm3sRam + 4) + ",data=" +
                       std::to_string(turns) + ",data-len=4"};
    // These pointers refer to the strings inside args, so args must stay alive and unmodified
    // until the spawn; the null entry ends the list.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The process id keeps concurrent benchmark processes apart, but runs within one process reuse
    // the same names and so must not overlap.
    const auto dir = std::filesystem::temp_directory_path();
    const auto out = dir / ("bench-qemu-" + std::to_string(getpid()) + ".out");
    const auto err = dir / ("bench-qemu-" + std::to_string(getpid()) + ".err");
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);

    pid_t pid = 0;
    int status = 0;
    const auto t0 = std::chrono::steady_clock::now();
    // posix_spawn returns an error number and does not search PATH, hence the full path from
    // find_qemu.
    const int rc = posix_spawn(&pid, qemu.c_str(), &files, nullptr, argv.data(), environ);
    if (rc == 0) waitpid(pid, &status, 0);
    const auto t1 = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&files);
    run.seconds = std::chrono::duration<double>(t1 - t0).count();

    // Without a chardev for it, qemu 7.2 writes the semihosting console to
    // standard error, beside its own messages; look in both.
    const std::string errors = slurp(err);
    const std::string text = slurp(out) + errors;
    // The newline is left out, so "result 0x0000002a\n" gives 17 characters that a caller can
    // compare whole.
    if (auto at = text.find("result "); at != std::string::npos)
        run.result = text.substr(at, text.find('\n', at) - at);
    // Start failure is tested first: status is then still 0, which would read as a normal exit.
    if (rc != 0)
        run.error = "cannot start " + qemu;
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        run.error = "qemu ended with status " + std::to_string(status) + ": " + errors;
    else if (run.result.empty())
        run.error = "qemu printed no result";
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return run;
}

}  // namespace bench
