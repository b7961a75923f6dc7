// vboard-web.so's entry: the page's server (web_server.h) for open_page_server.
#include "vboard/web/page_server.h"
#include "vboard/web/web_server.h"

extern "C" __attribute__((visibility("default"))) vboard::cli::PageServer* vboard_open_page_server(
    vboard::cli::EventLog& log, vboard::cli::CommandQueue& commands, std::uint16_t port) {
    return new vboard::cli::WebServer(log, commands, port);
}
