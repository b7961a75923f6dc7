// Runs the vboard program as a child process, the way a user or a script
// does, and keeps what it printed and how it ended. Scratch files go to a
// temporary directory of the test's own.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vboard_test {

// A fresh directory under $TMPDIR (or /tmp), removed with its files when the
// object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string write(const std::string& name, const std::string& contents) const;

private:
    std::string dir_;
};

std::string read_file(const std::string& path);

// Waits until `done` holds, checking now and then; false when `limit` passes
// first. The limit only keeps a broken run from hanging the tests.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(60));

struct Outcome {
    int exit_code = -1;  // -1 when ended by a signal
    std::string out;
    std::string err;
};

// Where a run's standard streams go, when not where VboardProcess puts them.
struct Streams {
    std::optional<std::string> in_path{};   // standard input from this file, not /dev/null
    std::optional<std::string> out_path{};  // standard output to this file (/dev/full)
    int out_fd = -1;                        // or to this descriptor of the test's (a pipe's end)
    std::vector<int> closed{};              // descriptors the run starts without
};

// vboard running with standard input from /dev/null and standard output and
// error to files.
class VboardProcess {
public:
    explicit VboardProcess(const std::vector<std::string>& args, const Streams& streams = {});
    ~VboardProcess();  // kills it if it is still running
    VboardProcess(const VboardProcess&) = delete;
    VboardProcess& operator=(const VboardProcess&) = delete;

    pid_t pid() const { return pid_; }
    // What it has written to standard error so far.
    std::string err_so_far() const;
    // Whether it ends within `limit`; a run still going then is killed, so
    // that wait() returns at once.
    bool ends_within(std::chrono::milliseconds limit);
    Outcome wait();

private:
    ScratchDir scratch_;
    pid_t pid_ = -1;
    std::optional<int> exit_code_;  // once reaped by ends_within()
};

// The port standard error names once the run has set `what` up ("... port
// (\d+)"); throws when it never does.
std::uint16_t said_port(const VboardProcess& vboard, const std::string& what);

// A TCP port of 127.0.0.1 held while it lives: listened on, so that a server
// asked for it finds it in use.
class TakenPort {
public:
    TakenPort();
    ~TakenPort();
    TakenPort(const TakenPort&) = delete;
    TakenPort& operator=(const TakenPort&) = delete;
    const std::string& port() const { return port_; }

private:
    int fd_;
    std::string port_;
};

// Runs vboard to its end.
Outcome run_vboard(const std::vector<std::string>& args, const Streams& streams = {});

// vboard on a pseudo-terminal of `rows` x `columns`, for the interactive run:
// what is typed goes to its standard input, and its standard output and error
// are read back from the terminal.
class VboardOnTerminal {
public:
    VboardOnTerminal(const std::vector<std::string>& args, unsigned rows, unsigned columns);
    ~VboardOnTerminal();
    VboardOnTerminal(const VboardOnTerminal&) = delete;
    VboardOnTerminal& operator=(const VboardOnTerminal&) = delete;

    void type(const std::string& keys);
    // The terminal's new size, and the signal a terminal sends with it.
    void resize(unsigned rows, unsigned columns);
    // Reads the terminal until `text` has appeared since the last call that
    // found its text; false when the run ends or the limit passes first.
    bool read_until(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(60));
    const std::string& screen_bytes() const { return seen_; }
    int wait();  // the exit code, -1 when ended by a signal
    // The terminal's mode before vboard started, and now.
    const termios& mode_before() const { return mode_before_; }
    termios mode_now() const;

private:
    bool read_some(std::chrono::milliseconds timeout);

    int controller_ = -1;
    int terminal_ = -1;
    pid_t pid_ = -1;
    termios mode_before_{};
    std::string seen_;
    std::size_t searched_from_ = 0;
};

}  // namespace vboard_test
