// The command line: `vboard run IMAGE [options]` and `vboard test SCENARIO... [options]`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "vboard/scenario/suite_files.h"
#include "vboard/serial/serial_port.h"

namespace vboard::cli {

// Bad usage or bad input: reported as one line, exit code 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Pace { ByTerminal, Fast, Realtime };

// A text awaited on UART0, or a regular expression (ECMAScript's) matched in
// its lines.
struct SerialPattern {
    std::string text;
    bool regex = false;
    bool operator==(const SerialPattern&) const = default;
};

struct RunOptions {
    std::string image;
    std::optional<std::uint64_t> for_ns;  // none: until quit or interrupted
    Pace pace = Pace::ByTerminal;
    double adc_volts = 0;
    std::optional<std::string> events_path;
    std::optional<std::string> serial_out_path;
    std::optional<std::string> trace_path;
    std::optional<std::string> vcd_path;
    bool strict = false;
    bool trace_exceptions = false;  // exception entries and returns in the trace
    bool raw = false;
    std::optional<std::uint16_t> gdb_port;  // 0: any free port
    std::vector<SerialPattern> expect;  // in order; the run ends, exit 0, once all were sent
    std::vector<SerialPattern> fail;    // the run ends, exit 1, once any was sent
    std::optional<std::string> profile_path;  // and profile_path + ".folded"
    std::optional<std::string> coverage_path;  // lcov; Cobertura for FILE.xml
    bool stats = false;
    bool semihosting = false;  // serve the firmware's semihosting calls
    std::optional<std::string> semihosting_out_path;  // instead of standard output
    std::optional<std::string> semihosting_cmdline;   // SYS_GET_CMDLINE's; the image's path by default
    std::optional<std::uint16_t> web_port;  // 0: any free port
    std::array<std::optional<SerialEndpoint>, 2> serial;  // UART0's and UART1's far ends
    struct SaveAt {
        std::uint64_t t_ns;
        std::string path;
    };
    std::vector<SaveAt> save_at;           // in order of time
    std::optional<std::string> load_path;  // the run goes on from this snapshot
    std::optional<std::string> record_path;   // every input, as an events file
    std::optional<std::uint64_t> halt_at_ns;  // with gdb_port: the core held for GDB from then
};

// `vboard test SCENARIO...`
struct TestOptions {
    std::vector<std::string> scenarios;  // files, and directories of them
    std::optional<Shard> shard;
    std::optional<std::string> image;  // instead of each file's image:
    unsigned jobs = 0;                 // 0: one per core
    bool werror = false;               // a warning about the firmware fails its scenario
    std::optional<std::string> junit_path;
    std::optional<std::string> trace_dir;
    std::optional<std::string> coverage_path;  // every scenario's, in one file
    bool semihosting = false;  // for every scenario, as its semihosting: true
};

// "SIGINT", for the signals that end a run or a suite (SIGINT, SIGTERM,
// SIGHUP, SIGPIPE).
const char* signal_name(int signal_number);

// What to do, or the exit code when there is nothing to do (the help was
// asked for and printed). Throws UsageError.
std::variant<RunOptions, TestOptions, int> parse_command_line(int argc, char** argv);

}  // namespace vboard::cli
