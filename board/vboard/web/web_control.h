// What the page asks of the board: the body of a POST to /control, one JSON
// object, e.g.
//
//     {"command":"tap"}                      the push-button down, and up again soon
//     {"command":"key","down":true}          the push-button held down (false: let go)
//     {"command":"adc","volts":1.2345}       the analog input, 0 to 3.3 V
//     {"command":"pause"} {"command":"resume"} {"command":"reset"}
//     {"command":"speed","speed":"10x"}      "1x", "10x" or "max"
//     {"command":"serial","text":"on\r"}     the text's UTF-8 bytes on UART0's receive line
//
// GET /snapshot comes to the run as a command too, Save, which no body names:
// the run's thread takes the snapshot between slices and hands it back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vboard::cli {

// As fast as possible, or so many virtual seconds to the wall clock's second.
enum class WebSpeed { X1, X10, Max };
const char* speed_name(WebSpeed speed);

// The run as it was at one moment, for the page to download.
struct SavedRun {
    std::vector<std::uint8_t> bytes;  // the snapshot file
    std::uint64_t t_ns = 0;           // its moment of virtual time
    std::string image;                // the image file's path
    bool past = false;                // refused: GDB shows the board at a moment of the past
};

struct WebCommand {
    enum class Kind { Tap, Key, Adc, Pause, Resume, Reset, Speed, Serial, Save };
    Kind kind;
    bool down = false;  // Key
    double volts = 0;   // Adc
    WebSpeed speed = WebSpeed::X1;
    std::string bytes{};  // Serial
    std::shared_ptr<std::promise<SavedRun>> saved{};  // Save: where the snapshot goes
};

class BadCommand : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws BadCommand, saying what is wrong.
WebCommand parse_command(std::string_view body);

// From the server's threads to the run's.
class CommandQueue {
public:
    // Once closed, the commands queued and those pushed after are dropped
    // (a Save's request learns so, its promise broken).
    void push(const WebCommand& command);
    // The run takes no more commands: it has ended.
    void close();
    // What came since the last call; waits up to `timeout` for something.
    std::vector<WebCommand> take(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<WebCommand> commands_;
    bool closed_ = false;
};

}  // namespace vboard::cli
