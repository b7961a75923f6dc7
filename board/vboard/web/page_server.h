// The server of the board's page as the run sees it. Its code, and the HTTP
// library it is built on, are a module of their own beside the program,
// vboard-web.so, which only a run with --web loads: Debian's cpp-httplib
// brings OpenSSL, whose loading and start-up were a third of every run's
// start, though the page is plain HTTP on 127.0.0.1 (web_server.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vboard::cli {

class CommandQueue;
class EventLog;

class PageServer {
public:
    virtual ~PageServer() = default;
    virtual std::uint16_t port() const = 0;
    // The latest status message (a JSON object), sent to every page.
    virtual void set_status(std::string json) = 0;
    // Pages streaming events now.
    virtual int clients() const = 0;
};

// Loads the module, once, and serves the page on 127.0.0.1:port (0: any free
// port). Throws UsageError when it cannot listen, std::runtime_error when the
// module does not load.
std::unique_ptr<PageServer> open_page_server(EventLog& log, CommandQueue& commands, std::uint16_t port);

// The module's one entry (page_server_module.cpp), which open_page_server
// looks up by this name.
using OpenPageServer = PageServer* (*)(EventLog& log, CommandQueue& commands, std::uint16_t port);
inline constexpr const char* kOpenPageServerSymbol = "vboard_open_page_server";
inline constexpr const char* kPageServerModule = "vboard-web.so";

}  // namespace vboard::cli
