/*
 * Runs the vboard program as a child process and gives tests its output and exit code.
 * VboardProcess sends the output to files in a scratch directory of its own, and VboardOnTerminal
 * connects the child to a pseudo-terminal; both start it through spawn_vboard. A child can be
 * reaped only once, so pid_ and, in VboardProcess, exit_code_ record whether that has happened,
 * and the destructors kill and reap only a child still left. Helpers hold scratch files, poll for
 * a condition and occupy a port.
 */
#include "vboard_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vboard_test {

namespace {

pid_t spawn_vboard(const std::vector<std::string>& args, posix_spawn_file_actions_t* files) {
    std::vector<std::string> argv_strings{VBOARD_EXE};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into argv_strings, which must not grow or change from here until the
    // spawn.
    for (std::string& a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, VBOARD_EXE, files, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " VBOARD_EXE);
    return pid;
}

// A child ended by a signal gives -1, which no real exit status, 0 to 255, can equal.
int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Blocks until the child ends, and reaps it. A second call for the same child would find nothing
// to wait for and return -1.
int exit_code_of(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return exit_code(status);
}

}  // namespace

ScratchDir::ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the six X's in place, so the pattern is a writable string and holds the
    // real name afterwards. An empty TMPDIR counts as unset.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vboard-cli-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
}

ScratchDir::~ScratchDir() {
    // The overload taking an error code reports failure without throwing, as a destructor must not
    // throw.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string ScratchDir::write(const std::string& name, const std::string& contents) const {
    const std::string p = path(name);
    // The temporary stream closes at the end of this statement, so the contents are on file before
    // the path is returned.
    std::ofstream(p, std::ios::binary) << contents;
    return p;
}

// A file that cannot be opened reads as an empty string. VboardProcess::wait() relies on this when
// standard output went elsewhere and the scratch directory has no "stdout".
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so it is tried at least once even with a limit of
    // 0.
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

VboardProcess::VboardProcess(const std::vector<std::string>& args, const Streams& streams) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, streams.in_path.value_or("/dev/null").c_str(), O_RDONLY, 0);
    // A descriptor takes precedence over out_path; with neither, the output goes to the scratch
    // file that wait() reads.
    if (streams.out_fd >= 0)
        posix_spawn_file_actions_adddup2(&files, streams.out_fd, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO,
                                         streams.out_path.value_or(scratch_.path("stdout")).c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, scratch_.path("stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child carries out the actions in the order added, so the closes come last and undo the
    // redirections above.
    for (const int fd : streams.closed) posix_spawn_file_actions_addclose(&files, fd);
    pid_ = spawn_vboard(args, &files);
    posix_spawn_file_actions_destroy(&files);
}

VboardProcess::~VboardProcess() {
    // Once the child is reaped its pid may belong to another process, so it must not be signalled.
    if (pid_ < 0 || exit_code_) return;
    ::kill(pid_, SIGKILL);
    exit_code_of(pid_);
}

std::string VboardProcess::err_so_far() const { return read_file(scratch_.path("stderr")); }

// Returns whether the child ended by itself within the limit; otherwise kills it. Either way it is
// reaped and its code stored, so wait() can still be called for the output.
bool VboardProcess::ends_within(std::chrono::milliseconds limit) {
    // Checked every millisecond, so that the time it took can be measured.
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exit_code_ = exit_code(status);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(pid_, SIGKILL);
    exit_code_ = exit_code_of(pid_);
    return false;
}

Outcome VboardProcess::wait() {
    Outcome outcome;
    // After ends_within() the child is already reaped, and waiting again would give -1 in place of
    // its code.
    outcome.exit_code = exit_code_ ? *exit_code_ : exit_code_of(pid_);
    pid_ = -1;
    outcome.out = read_file(scratch_.path("stdout"));
    outcome.err = read_file(scratch_.path("stderr"));
    return outcome;
}

Outcome run_vboard(const std::vector<std::string>& args, const Streams& streams) {
    // The Outcome holds copies of the texts, so it outlives the temporary process and its scratch
    // directory.
    return VboardProcess(args, streams).wait();
}

// The text in `what` is used as a regular expression, so its special characters keep their
// meaning.
std::uint16_t said_port(const VboardProcess& vboard, const std::string& what) {
    const std::regex said(what + "(\\d+)");
    std::smatch m;
    // Declared outside the lambda because the match refers into this string, which must stay
    // unchanged until the port is read from m.
    std::string err;
    if (!eventually([&] {
            err = vboard.err_so_far();
            return std::regex_search(err, m, said);
        }))
        throw std::runtime_error("vboard did not say " + what + ": " + err);
    return static_cast<std::uint16_t>(std::stoi(m[1]));
}

// The parent keeps its own descriptor of the terminal side open, so mode_now() works after the
// child has ended and can be compared with mode_before_.
VboardOnTerminal::VboardOnTerminal(const std::vector<std::string>& args, unsigned rows, unsigned columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    if (::openpty(&controller_, &terminal_, nullptr, nullptr, &size) != 0)
        throw std::runtime_error("openpty failed");
    ::tcgetattr(terminal_, &mode_before_);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_adddup2(&files, terminal_, fd);
    // The child needs only descriptors 0 to 2, so the originals are closed after they have been
    // duplicated.
    posix_spawn_file_actions_addclose(&files, terminal_);
    posix_spawn_file_actions_addclose(&files, controller_);
    pid_ = spawn_vboard(args, &files);
    posix_spawn_file_actions_destroy(&files);
}

VboardOnTerminal::~VboardOnTerminal() {
    if (pid_ >= 0) {
        ::kill(pid_, SIGKILL);
        exit_code_of(pid_);
    }
    ::close(controller_);
    ::close(terminal_);
}

void VboardOnTerminal::type(const std::string& keys) {
    if (::write(controller_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        throw std::runtime_error("cannot type on the terminal");
}

// The signal is sent by hand, since nothing here makes this the child's controlling terminal,
// through which the kernel would deliver it. The size is set first so that the child finds the new
// one.
void VboardOnTerminal::resize(unsigned rows, unsigned columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    if (::ioctl(controller_, TIOCSWINSZ, &size) != 0) throw std::runtime_error("cannot resize the terminal");
    ::kill(pid_, SIGWINCH);
}

// Appends at most 4096 bytes to seen_. False means that nothing came in time or that reading
// failed.
bool VboardOnTerminal::read_some(std::chrono::milliseconds timeout) {
    pollfd in{controller_, POLLIN, 0};
    if (::poll(&in, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(controller_, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

// Each search starts behind the previous match: with "abab" seen, two calls for "ab" leave
// searched_from_ at 2, then 4. Text split over several reads is still found, since the search
// covers all that has been collected.
bool VboardOnTerminal::read_until(const std::string& text, std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (true) {
        const auto found = seen_.find(text, searched_from_);
        if (found != std::string::npos) {
            searched_from_ = found + text.size();
            return true;
        }
        if (std::chrono::steady_clock::now() > give_up) return false;
        read_some(std::chrono::milliseconds(50));
    }
}

termios VboardOnTerminal::mode_now() const {
    termios mode{};
    ::tcgetattr(terminal_, &mode);
    return mode;
}

int VboardOnTerminal::wait() {
    // Keep reading, so that the child never blocks on a full terminal.
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) read_some(std::chrono::milliseconds(20));
    // Output can remain in the terminal after the child has ended; a timeout of 0 stops the loop
    // as soon as none is left.
    while (read_some(std::chrono::milliseconds(0))) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The port is left 0, so the system picks a free one and getsockname reads back which. It stays
// taken until the destructor closes the socket, and SOCK_CLOEXEC keeps spawned children from
// inheriting it.
TakenPort::TakenPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("cannot hold a port of 127.0.0.1");
    port_ = std::to_string(ntohs(address.sin_port));
}

TakenPort::~TakenPort() { ::close(fd_); }

}  // namespace vboard_test
