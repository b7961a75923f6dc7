// What the page asks of the board: the body of a POST to /control, one JSON
// object, e.g.
//
//     {"command":"tap"}                      the push-button down, and up again soon
//     {"command":"key","down":true}          the push-button held down (false: let go)
//     {"command":"adc","volts":1.2345}       the analog input, 0 to 3.3 V
//     {"command":"pause"} {"command":"resume"} {"command":"reset"}
//     {"command":"speed","speed":"10x"}      "1x", "10x" or "max"
//     {"command":"serial","text":"on\r"}     the text's UTF-8 bytes on UART0's receive line
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vboard::cli {

// As fast as possible, or so many virtual seconds to the wall clock's second.
enum class WebSpeed { X1, X10, Max };
const char* speed_name(WebSpeed speed);

struct WebCommand {
    enum class Kind { Tap, Key, Adc, Pause, Resume, Reset, Speed, Serial };
    Kind kind;
    bool down = false;  // Key
    double volts = 0;   // Adc
    WebSpeed speed = WebSpeed::X1;
    std::string bytes{};  // Serial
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
    void push(const WebCommand& command);
    // What came since the last call; waits up to `timeout` for something.
    std::vector<WebCommand> take(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<WebCommand> commands_;
};

}  // namespace vboard::cli
