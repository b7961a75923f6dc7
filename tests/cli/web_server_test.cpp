// The --web server on its own: the requests it refuses, the event stream
// (order, resumption, batches), a page that goes away mid-stream, that it
// listens on 127.0.0.1 only, answers its own page alone, and keeps answering
// while slow clients hang on.
#include "vboard/web/web_server.h"

#include "vboard/command_line/options.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>

namespace vboard::cli {
namespace web_server_test {

using namespace std::chrono_literals;

// The number is followed by a comma, so event(1) is never found inside event(10) when a test
// searches a stream for its text.
std::string event(int n) { return R"({"t_ns":)" + std::to_string(n) + R"(,"event":"key","down":true})"; }

// A TCP connection to 127.0.0.x:port, for streams read a piece at a time.
class RawClient {
public:
    RawClient(const char* address, std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &to.sin_addr);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        timeval timeout{.tv_sec = 30, .tv_usec = 0};  // a bound for a broken server, not a timing
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    void send(const std::string& text) { ASSERT_EQ(::write(fd_, text.data(), text.size()), ssize_t(text.size())); }
    // Sends what the server may no longer read: false once it has closed the connection.
    bool offer(const std::string& text) {
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
    }
    // Takes in what has come, without waiting; false once the server has
    // closed the connection.
    bool still_open() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            received_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    const std::string& received() const { return received_; }
    // Reads until `text` has arrived; all that came so far.
    std::string read_until(const std::string& text) {
        char buffer[4096];
        while (received_.find(text) == std::string::npos) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            received_.append(buffer, static_cast<std::size_t>(n));
        }
        return received_;
    }

private:
    int fd_;
    bool connected_ = false;
    // Kept across calls and never trimmed. It is the raw response, with headers and chunk sizes
    // between the events.
    std::string received_;
};

class WebServerTest : public ::testing::Test {
protected:
    std::string host() const { return "127.0.0.1:" + std::to_string(server.port()); }
    // `text` with this server's port for each "{port}".
    std::string with_port(std::string text) const {
        for (std::size_t at; (at = text.find("{port}")) != std::string::npos;)
            text.replace(at, 6, std::to_string(server.port()));
        return text;
    }
    std::string events_request(const std::string& extra = "") {
        return "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n" + extra + "\r\n";
    }
    // Waits, within a generous bound, until no page streams any more.
    bool streams_end() {
        for (int i = 0; i < 300 && server.clients() > 0; ++i) std::this_thread::sleep_for(10ms);
        return server.clients() == 0;
    }

    // The order of these members matters: the server is built on the log and the queue, so they
    // are declared first and destroyed after it. The client comes last because its initializer
    // asks the running server for its port.
    EventLog log;
    CommandQueue commands;
    // Port 0 lets the system pick a free port, so tests running side by side do not collide;
    // server.port() tells which one it was.
    WebServer server{log, commands, 0};
    httplib::Client client{"127.0.0.1", server.port()};
};

struct BadRequest {
    const char* name;
    const char* method;
    const char* path;
    const char* content_type;
    std::string body;
    int status;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const BadRequest& r, std::ostream* os) { *os << r.name; }

// Each case gets a fixture of its own, so a command found in the queue can only come from that
// case's request.
class WebServerRefuses : public WebServerTest, public ::testing::WithParamInterface<BadRequest> {};

TEST_P(WebServerRefuses, WithTheRightStatus) {
    const BadRequest& r = GetParam();
    // Any method other than "GET" is sent as a POST.
    const httplib::Result result = std::string(r.method) == "GET"
                                       ? client.Get(r.path)
                                       : client.Post(r.path, r.body, r.content_type);
    // False only when no HTTP response came at all; a refusal is still a result.
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, r.status) << result->body;
    // The status alone is not enough: a refused request must not leave a command behind for the
    // board either.
    EXPECT_TRUE(commands.take(0ms).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, WebServerRefuses,
    ::testing::Values(
        BadRequest{"NoSuchPage", "GET", "/nothing.html", "", "", 404},
        BadRequest{"NoSuchPath", "GET", "/a/b", "", "", 404},
        BadRequest{"EventsFromNoNumber", "GET", "/events?from=abc", "", "", 400},
        BadRequest{"EventsFromNegative", "GET", "/events?from=-1", "", "", 400},
        BadRequest{"ControlByGet", "GET", "/control", "", "", 404},
        BadRequest{"ControlNotJson", "POST", "/control", "text/plain", R"({"command":"tap"})", 415},
        BadRequest{"BodyNotJson", "POST", "/control", "application/json", "{tap", 400},
        BadRequest{"BodyNotObject", "POST", "/control", "application/json", R"(["tap"])", 400},
        BadRequest{"NoCommand", "POST", "/control", "application/json", R"({"down":true})", 400},
        BadRequest{"CommandNotString", "POST", "/control", "application/json", R"({"command":1})", 400},
        BadRequest{"UnknownCommand", "POST", "/control", "application/json", R"({"command":"jump"})", 400},
        BadRequest{"KeyWithoutDown", "POST", "/control", "application/json", R"({"command":"key"})", 400},
        BadRequest{"KeyDownNotBool", "POST", "/control", "application/json", R"({"command":"key","down":1})", 400},
        BadRequest{"AdcAboveRange", "POST", "/control", "application/json", R"({"command":"adc","volts":3.31})", 400},
        BadRequest{"AdcBelowRange", "POST", "/control", "application/json", R"({"command":"adc","volts":-0.1})", 400},
        BadRequest{"AdcAsText", "POST", "/control", "application/json", R"({"command":"adc","volts":"1"})", 400},
        BadRequest{"UnknownSpeed", "POST", "/control", "application/json", R"({"command":"speed","speed":"2x"})", 400},
        BadRequest{"SerialWithoutText", "POST", "/control", "application/json", R"({"command":"serial"})", 400},
        BadRequest{"SerialTextNotString", "POST", "/control", "application/json", R"({"command":"serial","text":13})", 400},
        BadRequest{"SerialTextEmpty", "POST", "/control", "application/json", R"({"command":"serial","text":""})", 400},
        BadRequest{"SerialTextTooLong", "POST", "/control", "application/json",
                   R"({"command":"serial","text":")" + std::string(4097, 'a') + R"("})", 400},
        BadRequest{"PostToPage", "POST", "/", "application/json", R"({"command":"tap"})", 404}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebServerTest, ServesThePageItsFilesAndTakesCommandsInOrder) {
    const httplib::Result page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_THAT(page->get_header_value("Content-Type"), ::testing::StartsWith("text/html"));
    EXPECT_THAT(page->body, ::testing::HasSubstr("page.js"));
    const httplib::Result script = client.Get("/page.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    EXPECT_THAT(script->get_header_value("Content-Type"), ::testing::StartsWith("text/javascript"));

    for (const char* body : {R"({"command":"key","down":true})", R"({"command":"adc","volts":1.2345})",
                             R"({"command":"speed","speed":"max"})", R"({"command":"reset"})",
                             R"({"command":"serial","text":"on\r\u0000\u6b22"})"}) {
        const httplib::Result r = client.Post("/control", body, "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 204) << body;
    }
    const std::vector<WebCommand> got = commands.take(0ms);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].kind, WebCommand::Kind::Key);
    EXPECT_TRUE(got[0].down);
    EXPECT_EQ(got[1].kind, WebCommand::Kind::Adc);
    EXPECT_EQ(got[1].volts, 1.2345);
    EXPECT_EQ(got[2].kind, WebCommand::Kind::Speed);
    EXPECT_EQ(got[2].speed, WebSpeed::Max);
    EXPECT_EQ(got[3].kind, WebCommand::Kind::Reset);
    EXPECT_EQ(got[4].kind, WebCommand::Kind::Serial);
    EXPECT_EQ(got[4].bytes, std::string("on\r\0\xe6\xac\xa2", 7));  // the text's UTF-8, its zero byte too
}

// Browsers ask for /favicon.ico whatever the page links.
TEST_F(WebServerTest, ServesTheIconWhereBrowsersLookForIt) {
    for (const char* path : {"/favicon.ico", "/favicon.svg"}) {
        const httplib::Result icon = client.Get(path);
        ASSERT_TRUE(icon);
        EXPECT_EQ(icon->status, 200) << path;
        EXPECT_EQ(icon->get_header_value("Content-Type"), "image/svg+xml") << path;
        EXPECT_THAT(icon->body, ::testing::StartsWith("<svg ")) << path;
    }
}

// A page from elsewhere, reaching this server through a name that resolves
// to 127.0.0.1, names its own host.
TEST_F(WebServerTest, RefusesRequestsForAnotherHost) {
    // Both halves of the host are checked: the last two have the right address, but one lacks the
    // port and the other names a wrong one.
    for (const char* host : {"evil.example", "evil.example:80", "127.0.0.1", "127.0.0.1:1"}) {
        const httplib::Result r = client.Post("/control", {{"Host", host}}, R"({"command":"tap"})", "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403) << host;
    }
    EXPECT_TRUE(commands.take(0ms).empty());
    // The name localhost is accepted too, provided it comes with the server's own port.
    const httplib::Result ok = client.Get("/", {{"Host", "localhost:" + std::to_string(server.port())}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
}

TEST_F(WebServerTest, ListensOn127001Only) {
    EXPECT_TRUE(RawClient("127.0.0.1", server.port()).connected());
    EXPECT_FALSE(RawClient("127.0.0.2", server.port()).connected());
}

TEST_F(WebServerTest, PortInUseIsBadUsage) {
    EventLog other_log;
    CommandQueue other_commands;
    try {
        // Only the port is shared with the fixture's server. The constructor itself must throw;
        // reaching FAIL() means that both are listening.
        WebServer second(other_log, other_commands, server.port());
        FAIL() << "a second server listens on " << server.port();
    } catch (const UsageError& e) {
        EXPECT_EQ(std::string(e.what()), "--web: cannot listen on 127.0.0.1:" + std::to_string(server.port()) + " (in use?)");
    }
}

TEST_F(WebServerTest, StreamsEveryEventInOrderInBatchesAndResumesFromLastEventId) {
    std::vector<std::string> events;
    for (int i = 0; i < 10'000; ++i) events.push_back(event(i));
    log.append(events);
    // Set before the page connects. The status is a message of its own without an id, so it does
    // not move the position a page resumes from.
    server.set_status(R"({"t_ns":7,"event":"status"})");

    RawClient all("127.0.0.1", server.port());
    all.send(events_request());
    // The closing bracket after the last event marks the end of the last batch, so the whole
    // backlog has arrived.
    const std::string stream = all.read_until(events[9999] + "]\n\n");
    EXPECT_THAT(stream, ::testing::HasSubstr("text/event-stream"));
    EXPECT_THAT(stream, ::testing::HasSubstr("event: status\ndata: {\"t_ns\":7,\"event\":\"status\"}\n\n"));
    // Each message is a batch: its id is the index after its last event.
    std::size_t next = 0, messages = 0;
    // Walks the batches, with `next` as the index of the first event not yet seen. For "id:
    // 3\ndata: [a,b,c]\n\n" at 0, `data` is 5, the id is the one character at 4, and the events
    // start at 13, after the 8 characters of "\ndata: [".
    for (std::size_t at = stream.find("id: "); at != std::string::npos; at = stream.find("id: ", at)) {
        const std::size_t data = stream.find("\ndata: [", at), end = stream.find("]\n\n", at);
        ASSERT_NE(end, std::string::npos);
        const std::size_t id = std::stoul(stream.substr(at + 4, data - at - 4));
        std::string expected;
        // The batch must hold exactly the events from `next` up to but not including `id`, so a
        // gap, a repeat or a changed order fails here.
        for (std::size_t i = next; i < id; ++i) expected += (i > next ? "," : "") + events[i];
        ASSERT_EQ(stream.substr(data + 8, end - data - 8), expected) << "batch ending at " << id;
        next = id;
        ++messages;
        at = end;
    }
    EXPECT_EQ(next, 10'000u);
    // More than one message shows that a long backlog is split rather than sent as one.
    EXPECT_GT(messages, 1u);

    RawClient resumed("127.0.0.1", server.port());
    // An id is also the index of the next event wanted: 9998 asks for events 9998 and 9999, and
    // their batch carries id 10000.
    resumed.send(events_request("Last-Event-ID: 9998\r\n"));
    EXPECT_THAT(resumed.read_until(events[9999] + "]\n\n"),
                ::testing::HasSubstr("id: 10000\ndata: [" + events[9998] + "," + events[9999] + "]\n\n"));
}

TEST_F(WebServerTest, StreamGetsEventsAppendedWhileItWaitsAndEndsWithTheLog) {
    RawClient page("127.0.0.1", server.port());
    page.send(events_request());
    // Waiting for the start of the stream makes sure that the event below is appended while the
    // page is already waiting on an empty log.
    page.read_until("retry:");
    log.append({event(1)});
    // The id counts log entries, not the number inside the event: event(1) is the first entry, so
    // its id is 1.
    EXPECT_THAT(page.read_until(event(1) + "]\n\n"), ::testing::HasSubstr("id: 1\ndata: [" + event(1) + "]"));
    log.append({event(2)});
    // Closing right after the append checks that an event still pending is delivered before the
    // stream ends.
    log.close();
    // The chunked response ends with a zero-length chunk.
    EXPECT_THAT(page.read_until("\r\n0\r\n\r\n"), ::testing::HasSubstr("id: 2\ndata: [" + event(2) + "]"));
    EXPECT_TRUE(streams_end());
}

TEST_F(WebServerTest, PageThatGoesAwayMidStreamFreesItsStream) {
    std::vector<std::string> events;
    // A long backlog, so that the page can leave while events are still being sent.
    for (int i = 0; i < 20'000; ++i) events.push_back(event(i));
    log.append(events);
    {
        RawClient page("127.0.0.1", server.port());
        page.send(events_request());
        page.read_until("id: ");  // part of the stream, then gone
        // The count is read while the page is still connected; its socket closes at the end of
        // this block.
        EXPECT_EQ(server.clients(), 1);
    }
    EXPECT_TRUE(streams_end());
    // The server goes on serving the next page.
    RawClient next("127.0.0.1", server.port());
    next.send(events_request("Last-Event-ID: 19999\r\n"));
    EXPECT_THAT(next.read_until(events[19999] + "]\n\n"), ::testing::HasSubstr("id: 20000\ndata: [" + events[19999] + "]"));
}

// A page laid under another site's, unseen, would take the clicks meant for
// that site: no page may frame this one, and it runs its own files alone.
TEST_F(WebServerTest, EveryAnswerForbidsFramingAndOtherFiles) {
    for (const char* path : {"/", "/page.js", "/nothing.html"}) {
        const httplib::Result r = client.Get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->get_header_value("X-Frame-Options"), "DENY") << path;
        const std::string policy = r->get_header_value("Content-Security-Policy");
        EXPECT_THAT(policy, ::testing::HasSubstr("frame-ancestors 'none'")) << path;
        EXPECT_THAT(policy, ::testing::HasSubstr("default-src 'self'")) << path;
    }
}

// A request as a browser sends it from a page, with `header`.
struct FromPage {
    const char* name;
    const char* path;
    const char* header;
    int status;
};

void PrintTo(const FromPage& r, std::ostream* os) { *os << r.name; }

class WebServerFromPage : public WebServerTest, public ::testing::WithParamInterface<FromPage> {};

// Another site's page cannot watch the run (which would set its pace), nor
// drive it; the page itself, a typed address and clients that say nothing
// of where they come from are answered.
TEST_P(WebServerFromPage, IsAnsweredOnlyFromTheBoardsOwnPage) {
    const FromPage& r = GetParam();
    const std::string header = with_port(r.header);
    const bool command = std::string(r.path) == "/control";
    const std::string body = R"({"command":"tap"})";
    RawClient page("127.0.0.1", server.port());
    page.send((command ? "POST " : "GET ") + std::string(r.path) + " HTTP/1.1\r\nHost: " + host() + "\r\n" + header +
              "\r\n" +
              (command ? "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\n\r\n" + body
                       : "\r\n"));
    EXPECT_THAT(page.read_until("\r\n"), ::testing::StartsWith("HTTP/1.1 " + std::to_string(r.status) + " "));
    if (command) {
        EXPECT_EQ(commands.take(0ms).size(), r.status == 204 ? 1u : 0u);
    }
    if (std::string(r.path) == "/snapshot") {
        EXPECT_TRUE(commands.take(0ms).empty());  // the run was not asked
    }
}

INSTANTIATE_TEST_SUITE_P(
    Headers, WebServerFromPage,
    ::testing::Values(
        FromPage{"EventsForAnotherOrigin", "/events", "Origin: http://evil.example", 403},
        FromPage{"ControlForAnotherOrigin", "/control", "Origin: http://evil.example", 403},
        FromPage{"ControlForAnotherPortHere", "/control", "Origin: http://127.0.0.1:1", 403},
        FromPage{"ControlForAnotherScheme", "/control", "Origin: https://127.0.0.1:{port}", 403},
        FromPage{"ControlForAnOpaqueOrigin", "/control", "Origin: null", 403},
        FromPage{"EventsFramedCrossSite", "/events", "Sec-Fetch-Site: cross-site", 403},
        FromPage{"SnapshotForAnotherOrigin", "/snapshot", "Origin: http://evil.example", 403},
        FromPage{"SnapshotFromAnotherSite", "/snapshot", "Sec-Fetch-Site: cross-site", 403},
        FromPage{"SnapshotFromTheSameSite", "/snapshot", "Sec-Fetch-Site: same-site", 403},
        FromPage{"ControlFromTheSameSite", "/control", "Sec-Fetch-Site: same-site", 403},
        FromPage{"ControlFromThePage", "/control", "Origin: http://127.0.0.1:{port}", 204},
        FromPage{"ControlFromThePageSameOrigin", "/control", "Sec-Fetch-Site: same-origin", 204},
        FromPage{"EventsFromThePageOnLocalhost", "/events", "Origin: http://localhost:{port}", 200},
        FromPage{"EventsFromThePage", "/events", "Sec-Fetch-Site: same-origin", 200},
        FromPage{"EventsTypedIn", "/events", "Sec-Fetch-Site: none", 200},
        FromPage{"ThePageLinkedFromElsewhere", "/", "Sec-Fetch-Site: cross-site", 200}),
    [](const auto& info) { return std::string(info.param.name); });

// The server hands the request to the run and sends what the run's thread
// gives back, as a file named for the image and the moment.
TEST_F(WebServerTest, SnapshotIsWhatTheRunGivesBackAsAFileNamedForTheImageAndMoment) {
    struct Case {
        std::string image;
        std::uint64_t t_ns;
        std::string file;
    };
    for (const Case& c : {Case{"/build/fw/tamrisk.elf", 1'230'000'000, "tamrisk-at-1.23s.vbs"},
                          Case{"fw.hex", 0, "fw-at-0s.vbs"},
                          Case{"a b\"c.bin", 2'000'000'007, "a_b_c-at-2.000000007s.vbs"}}) {
        std::thread run([&] {
            std::vector<WebCommand> taken;
            while (taken.empty()) taken = commands.take(1000ms);
            ASSERT_EQ(taken.size(), 1u);
            ASSERT_EQ(taken[0].kind, WebCommand::Kind::Save);
            taken[0].saved->set_value({.bytes = {'v', 0, 0xff}, .t_ns = c.t_ns, .image = c.image});
        });
        const httplib::Result r = client.Get("/snapshot", {{"Sec-Fetch-Site", "same-origin"}});
        run.join();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << r->body;
        EXPECT_EQ(r->body, std::string("v\0\xff", 3));
        EXPECT_EQ(r->get_header_value("Content-Type"), "application/octet-stream");
        EXPECT_EQ(r->get_header_value("Content-Disposition"), "attachment; filename=\"" + c.file + "\"");
    }
}

TEST_F(WebServerTest, SnapshotOfARunThatHasEndedIsRefused) {
    commands.close();
    const httplib::Result r = client.Get("/snapshot");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->body, "the run has ended: no snapshot\n");
}

// While GDB shows the board at a moment of its history, that is not where the
// run had got to: the page gets no snapshot of it.
TEST_F(WebServerTest, SnapshotWhileGdbLooksAtThePastIsRefused) {
    std::thread run([&] {
        std::vector<WebCommand> taken;
        while (taken.empty()) taken = commands.take(1000ms);
        taken[0].saved->set_value({.bytes = {}, .t_ns = 5, .image = "fw.elf", .past = true});
    });
    const httplib::Result r = client.Get("/snapshot");
    run.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 409);
    EXPECT_EQ(r->body, "GDB looks at the past: continue to the end of its history first\n");
}

// Browsers leave HTTP's default port out of Host and Origin.
TEST(WebServerOwnHost, IsThisMachineByNameWithItsPortOrWithoutOnPort80) {
    struct Case {
        const char* host;
        std::uint16_t port;
        bool own;
    };
    for (const Case& c : {Case{"127.0.0.1:8080", 8080, true}, Case{"localhost:8080", 8080, true},
                          Case{"127.0.0.1", 8080, false}, Case{"localhost", 8080, false},
                          Case{"127.0.0.1:80", 8080, false}, Case{"127.0.0.1", 80, true},
                          Case{"localhost", 80, true}, Case{"127.0.0.1:80", 80, true},
                          Case{"127.0.0.1:8080", 80, false}, Case{"127.0.0.1:", 80, false},
                          Case{"evil.example", 80, false}, Case{"evil.example:80", 80, false},
                          Case{"127.0.0.2", 80, false}, Case{"", 80, false}})
        EXPECT_EQ(is_own_host(c.host, c.port), c.own) << c.host << " on port " << c.port;
    for (const Case& c : {Case{"http://127.0.0.1", 80, true}, Case{"http://localhost:8080", 8080, true},
                          Case{"http://127.0.0.1", 8080, false}, Case{"https://127.0.0.1", 80, false},
                          Case{"http://evil.example", 80, false}, Case{"null", 80, false},
                          Case{"127.0.0.1:8080", 8080, false}})
        EXPECT_EQ(is_own_origin(c.host, c.port), c.own) << c.host << " on port " << c.port;
}

// A request begun, then sent a byte at a time.
struct Trickle {
    const char* name;
    const char* start;
    char byte;
};

void PrintTo(const Trickle& t, std::ostream* os) { *os << t.name; }

class WebServerSlowRequest : public WebServerTest, public ::testing::WithParamInterface<Trickle> {};

// A time-out for each read never ends a client that sends a byte at a time,
// each well within it: the deadline is the request's, and its connection is
// closed at it.
TEST_P(WebServerSlowRequest, EndsAtTheRequestsDeadlineNotAByte) {
    RawClient slow("127.0.0.1", server.port());
    ASSERT_TRUE(slow.offer(with_port(GetParam().start)));
    // A byte every 200 ms, for 30 s at most: a bound for a broken server.
    int sent = 0;
    while (sent < 150 && slow.still_open() && slow.offer(std::string(1, GetParam().byte))) {
        ++sent;
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_FALSE(slow.still_open()) << "the server still reads after " << sent << " bytes";
    EXPECT_THAT(slow.received(), ::testing::AnyOf(::testing::IsEmpty(), ::testing::StartsWith("HTTP/1.1 400 ")));
    EXPECT_TRUE(commands.take(0ms).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, WebServerSlowRequest,
    ::testing::Values(Trickle{"Head", "GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Slow: ", 'a'},
                      Trickle{"Body",
                              "POST /control HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
                              "Content-Length: 1000\r\n\r\n",
                              ' '}),
    [](const auto& info) { return std::string(info.param.name); });

// More slow clients than the server keeps connections for, each sending a
// byte of its head now and then: the page and its commands are answered all
// the same.
TEST_F(WebServerTest, PageAndCommandsAnswerWhileSlowClientsHang) {
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 100; ++i) {
        slow.push_back(std::make_unique<RawClient>("127.0.0.1", server.port()));
        slow.back()->offer("GET / HTTP/1.1\r\nHost: " + host() + "\r\nX-Slow: ");
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done) {
            for (const auto& c : slow) c->offer("a");
            std::this_thread::sleep_for(200ms);
        }
    });
    const httplib::Result page = client.Get("/");
    const httplib::Result command = client.Post("/control", R"({"command":"tap"})", "application/json");
    done = true;
    trickle.join();
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->status, 200);
    ASSERT_TRUE(command) << command.error();
    EXPECT_EQ(command->status, 204);
    EXPECT_EQ(commands.take(0ms).size(), 1u);
}

// Header lines each short enough for the library, but any number of them:
// a request is bounded in bytes too.
TEST_F(WebServerTest, RefusesARequestHeadWithoutEnd) {
    RawClient greedy("127.0.0.1", server.port());
    ASSERT_TRUE(greedy.offer("GET / HTTP/1.1\r\nHost: " + host() + "\r\n"));
    const std::string line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
    for (int i = 0; i < 200 && greedy.offer(line); ++i) {}
    greedy.offer("\r\n");
    EXPECT_THAT(greedy.read_until("\r\n"), ::testing::StartsWith("HTTP/1.1 400 "));
}

}  // namespace web_server_test
}  // namespace vboard::cli
