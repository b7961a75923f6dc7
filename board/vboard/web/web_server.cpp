#include "vboard/web/web_server.h"

#include <sys/socket.h>

#include <cctype>
#include <charconv>
#include <filesystem>
#include <memory>

#include "vboard/command_line/options.h"
#include "vboard/web/page_assets.h"

namespace vboard::cli {

namespace {

// A page waits this long at most for news: the status reaches it this often,
// and a page that has gone is noticed by the next write.
constexpr std::chrono::milliseconds kStreamPoll{100};
// Events in one message: a page that is far behind catches up in large steps.
constexpr std::size_t kBatch = 4096;

// What a client may take of the server. A browser on this machine sends a
// request's head, and a command's body, at once: 3 s is ample even on a busy
// machine, and a slow client holds a connection for 2 s idle and 3 s of
// request at most. A page's connection stays open between its requests for
// 2 s. The library reads 8 KiB a header line at most, but any number of
// lines: a request, head and body, is 96 KiB at most. Of 64 connections, a
// new one closes the one that has waited longest for its request; a stream
// is a connection being answered, which is not closed to make room, so the
// streams are kept well below that, for the page's files and commands to
// find room.
constexpr std::size_t kMaxBody = 64 * 1024;
constexpr BoundedServer::Limits kLimits{
    .request_time = std::chrono::seconds(3), .request_bytes = kMaxBody + 32 * 1024, .connections = 64};
constexpr time_t kIdleSeconds = 2;
constexpr int kMaxStreams = 16;
// The run takes a snapshot at its next turn: within a slice's wall time, or
// 50 ms while the core is held. A run that does not answer in this long has
// stopped giving turns.
constexpr std::chrono::seconds kSaveWait{5};

// No page may frame this one; it runs, styles and fetches its own files alone.
constexpr const char* kPolicy = "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

bool parse_index(const std::string& text, std::size_t& out) {
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, out);
    return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

// The paths that name another file: the page, and the icon that browsers ask
// for whatever the page links.
std::string asset_path(const std::string& path) {
    if (path == "/") return "/index.html";
    if (path == "/favicon.ico") return "/favicon.svg";
    return path;
}

void refuse(httplib::Response& response, int status, const std::string& why) {
    response.status = status;
    response.set_content(why + "\n", "text/plain; charset=utf-8");
}

// "IMAGE-at-TIME.vbs": the image's name without its directory and extension,
// and the moment in seconds, exact to the nanosecond ("tamrisk-at-1.23s.vbs").
// Characters of the image's name that would need quoting in a header become "_".
std::string snapshot_file_name(const SavedRun& run) {
    std::string image = std::filesystem::path(run.image).stem().string();
    for (char& c : image)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') c = '_';
    std::string fraction = std::to_string(1'000'000'000 + run.t_ns % 1'000'000'000).substr(1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return image + "-at-" + std::to_string(run.t_ns / 1'000'000'000) + (fraction.empty() ? "" : "." + fraction) +
           "s.vbs";
}

// What one page's stream has sent so far.
struct Stream {
    std::size_t next = 0;  // index of the next event to send
    std::string status;    // the last status sent
    bool started = false;
};

}  // namespace

bool is_own_host(std::string_view host, std::uint16_t port) {
    const std::string with_port = ":" + std::to_string(port);
    for (const std::string_view name : {"127.0.0.1", "localhost"})
        if (host == std::string(name) + with_port || (port == 80 && host == name)) return true;
    return false;
}

bool is_own_origin(std::string_view origin, std::uint16_t port) {
    constexpr std::string_view scheme = "http://";
    return origin.starts_with(scheme) && is_own_host(origin.substr(scheme.size()), port);
}

WebServer::WebServer(EventLog& log, CommandQueue& commands, std::uint16_t port)
    : log_(log), commands_(commands), server_(kLimits) {
    // The library's default, SO_REUSEPORT, would let a second run share the
    // port and take some of the first one's requests: a port in use is an error.
    server_.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    route();
    port_ = server_.bind("127.0.0.1", port);
    if (port_ == 0)
        throw UsageError(port == 0 ? "--web: cannot listen on 127.0.0.1"
                                   : "--web: cannot listen on 127.0.0.1:" + std::to_string(port) + " (in use?)");
    thread_ = std::thread([this] {
        server_.listen_after_bind();
        listen_ended_ = true;
    });
    // Until it runs, the server would not see a stop(): it must be running
    // before anyone can ask it to stop.
    while (!server_.is_running() && !listen_ended_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

WebServer::~WebServer() {
    server_.stop_now();
    thread_.join();
}

void WebServer::set_status(std::string json) {
    const std::lock_guard lock(status_mutex_);
    status_ = std::move(json);
}

std::string WebServer::status() const {
    const std::lock_guard lock(status_mutex_);
    return status_;
}

// What a browser says of where a request comes from, when it says: the page
// itself, or the user (Sec-Fetch-Site: none, an address typed or a bookmark).
bool WebServer::from_own_page(const httplib::Request& request) const {
    if (request.has_header("Origin") && !is_own_origin(request.get_header_value("Origin"), port_)) return false;
    if (!request.has_header("Sec-Fetch-Site")) return true;
    const std::string site = request.get_header_value("Sec-Fetch-Site");
    return site == "same-origin" || site == "none";
}

void WebServer::route() {
    server_.set_default_headers({{"X-Frame-Options", "DENY"}, {"Content-Security-Policy", kPolicy}});
    server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        if (!is_own_host(request.get_header_value("Host"), port_))
            refuse(response, 403, "this server answers to 127.0.0.1:" + std::to_string(port_) + " only");
        else if ((request.path == "/events" || request.path == "/control" || request.path == "/snapshot") &&
                 !from_own_page(request))
            refuse(response, 403, request.path + " answers the board's own page only");
        else
            return httplib::Server::HandlerResponse::Unhandled;
        return httplib::Server::HandlerResponse::Handled;
    });
    server_.Get("/events", [this](const httplib::Request& request, httplib::Response& response) {
        stream_events(request, response);
    });
    server_.Get("/snapshot", [this](const httplib::Request&, httplib::Response& response) { send_snapshot(response); });
    server_.Get(R"(/[A-Za-z0-9_.\-]*)", [](const httplib::Request& request, httplib::Response& response) {
        const PageAsset* asset = find_page_asset(asset_path(request.path));
        if (!asset) return refuse(response, 404, request.path + ": no such page");
        response.set_content(asset->body.data(), asset->body.size(), std::string(asset->content_type).c_str());
        response.set_header("Cache-Control", "no-store");
    });
    server_.Post("/control", [this](const httplib::Request& request, httplib::Response& response) {
        if (request.get_header_value("Content-Type").rfind("application/json", 0) != 0)
            return refuse(response, 415, "a command is application/json");
        try {
            commands_.push(parse_command(request.body));
            response.status = 204;
        } catch (const BadCommand& e) {
            refuse(response, 400, e.what());
        }
    });
    server_.set_payload_max_length(kMaxBody);
    server_.set_keep_alive_timeout(kIdleSeconds);
}

// The run's thread takes the snapshot at its next turn; this thread only waits for it.
void WebServer::send_snapshot(httplib::Response& response) {
    auto promise = std::make_shared<std::promise<SavedRun>>();
    std::future<SavedRun> saved = promise->get_future();
    commands_.push({.kind = WebCommand::Kind::Save, .saved = std::move(promise)});
    if (saved.wait_for(kSaveWait) != std::future_status::ready)
        return refuse(response, 503, "the run took no snapshot within " + std::to_string(kSaveWait.count()) + " s");
    SavedRun run;
    try {
        run = saved.get();
    } catch (const std::future_error&) {
        return refuse(response, 503, "the run has ended: no snapshot");
    }
    if (run.past) return refuse(response, 409, "GDB looks at the past: continue to the end of its history first");
    response.set_header("Content-Disposition", "attachment; filename=\"" + snapshot_file_name(run) + "\"");
    response.set_header("Cache-Control", "no-store");
    response.set_content(reinterpret_cast<const char*>(run.bytes.data()), run.bytes.size(), "application/octet-stream");
}

void WebServer::stream_events(const httplib::Request& request, httplib::Response& response) {
    auto stream = std::make_shared<Stream>();
    const std::string from = request.has_header("Last-Event-ID") ? request.get_header_value("Last-Event-ID")
                                                                  : request.get_param_value("from");
    if (!from.empty() && !parse_index(from, stream->next))
        return refuse(response, 400, "\"" + from + "\" is not an event index");
    if (++clients_ > kMaxStreams) {
        --clients_;
        return refuse(response, 503, "too many pages are watching");
    }
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, stream](std::size_t, httplib::DataSink& sink) {
            std::string out;
            std::chrono::milliseconds wait = kStreamPoll;
            if (!stream->started) {  // the page gets the status at once
                out = "retry: 1000\n\n";
                stream->started = true;
                wait = std::chrono::milliseconds(0);
            }
            const EventLog::Batch batch = log_.read_from(stream->next, kBatch, wait);
            if (batch.lost > 0)
                out += "event: gap\ndata: {\"lost\":" + std::to_string(batch.lost) + "}\n\n";
            stream->next = batch.first + batch.count;
            if (batch.count > 0) out += "id: " + std::to_string(stream->next) + "\ndata: [" + batch.json + "]\n\n";
            const std::string now = status();
            if (!now.empty() && now != stream->status) {
                stream->status = now;
                out += "event: status\ndata: " + now + "\n\n";
            }
            if (out.empty()) out = ":\n\n";  // a comment: finds a page that has gone
            if (!sink.write(out.data(), out.size())) return false;
            if (log_.closed() && stream->next >= log_.size()) sink.done();
            return true;
        },
        [this](bool) { --clients_; });
}

}  // namespace vboard::cli
