// The UARTs' lines on the host: a pseudo-terminal and a TCP port, driven as
// a terminal program or a script drives them, with the echo image sending
// back what it receives and the firmware sending its banner.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include <algorithm>
#include <regex>

#include "vboard_process.h"

namespace vboard_test {
namespace serial_connection_test {

using ::testing::HasSubstr;

const std::string kEcho = std::string(TEST_IMAGES_DIR) + "/echo.elf";
const std::string kInterruptEcho = std::string(TEST_IMAGES_DIR) + "/uart_irq_echo.elf";
const std::string kFirmware = FIRMWARE_ELF;

// What vboard said on standard error after "UARTn on ", once it has.
std::string where_uart(const VboardProcess& vboard, unsigned uart) {
    const std::regex said("vboard: UART" + std::to_string(uart) + " on (\\S+)\n");
    std::smatch m;
    std::string err;
    const bool found = eventually([&] {
        err = vboard.err_so_far();
        return std::regex_search(err, m, said);
    });
    EXPECT_TRUE(found) << err;
    return found ? m[1].str() : std::string();
}

int tcp_port(const std::string& where) {
    const std::string prefix = "127.0.0.1:";
    EXPECT_EQ(where.substr(0, prefix.size()), prefix);
    return std::stoi(where.substr(prefix.size()));
}

int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void write_all(int fd, const std::string& bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Reads until `count` bytes have come or the other end closes; the limit
// only keeps a broken run from hanging the tests.
std::string read_bytes(int fd, std::size_t count, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::string got;
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (got.size() < count && std::chrono::steady_clock::now() < give_up) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

std::string every_byte_value() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    return bytes;
}

TEST(SerialPty, EchoImageSendsBackEveryByteValueThroughTheTerminal) {
    VboardProcess vboard({"run", kEcho, "--serial", "pty"});
    const std::string path = where_uart(vboard, 0);
    ASSERT_THAT(path, ::testing::StartsWith("/dev/pts/"));

    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    EXPECT_TRUE(::isatty(fd));
    termios mode{};
    ASSERT_EQ(::tcgetattr(fd, &mode), 0);
    EXPECT_EQ(mode.c_lflag & (ICANON | ECHO), 0u);  // raw: nothing edited, nothing echoed by the host
    EXPECT_EQ(mode.c_oflag & OPOST, 0u);

    const std::string sent = "hello, board\r\n" + every_byte_value();
    write_all(fd, sent);
    EXPECT_EQ(read_bytes(fd, sent.size()), sent);
    ::close(fd);

    ::kill(vboard.pid(), SIGTERM);
    const Outcome end = vboard.wait();
    EXPECT_EQ(end.exit_code, 128 + SIGTERM) << end.err;
    EXPECT_THAT(end.out, ::testing::StartsWith("hello, board\r\n"));  // the console shows UART0 too
}

TEST(SerialTcp, OneClientAtATimeRawBothWaysAndAnotherAfterItLeaves) {
    VboardProcess vboard({"run", kEcho, "--serial1", "tcp:0"});
    const int port = tcp_port(where_uart(vboard, 1));

    const int first = connect_to(port);
    ASSERT_GE(first, 0);
    const std::string sent = every_byte_value() + every_byte_value();
    write_all(first, sent);
    EXPECT_EQ(read_bytes(first, sent.size()), sent);

    const int second = connect_to(port);  // while the first is there
    ASSERT_GE(second, 0);
    EXPECT_EQ(read_bytes(second, 1), "");  // closed at once
    ::close(second);
    EXPECT_TRUE(eventually([&] { return vboard.err_so_far().find("already has a client") != std::string::npos; }));

    write_all(first, "still here");
    EXPECT_EQ(read_bytes(first, 10), "still here");
    ::close(first);

    std::string echoed;
    // The board notices the first client's leaving between two slices; a
    // client that comes before that is closed, and tries again.
    EXPECT_TRUE(eventually([&] {
        const int third = connect_to(port);
        if (third < 0) return false;
        ::send(third, "x", 1, MSG_NOSIGNAL);
        echoed = read_bytes(third, 1, std::chrono::seconds(1));
        ::close(third);
        return !echoed.empty();
    }));
    EXPECT_EQ(echoed, "x");

    ::kill(vboard.pid(), SIGTERM);
    EXPECT_EQ(vboard.wait().exit_code, 128 + SIGTERM);
}

TEST(SerialTcp, InterruptDrivenEchoSendsBackEveryByteValueInBursts) {
    VboardProcess vboard({"run", kInterruptEcho, "--serial", "tcp:0"});
    const int client = connect_to(tcp_port(where_uart(vboard, 0)));
    ASSERT_GE(client, 0);
    // Bursts longer than the receive trigger and the FIFO, with remainders
    // below the trigger that only the character timeout sends back.
    const std::string sent = every_byte_value() + "tail";
    write_all(client, sent);
    EXPECT_EQ(read_bytes(client, sent.size()), sent);
    write_all(client, "x");
    EXPECT_EQ(read_bytes(client, 1), "x");
    ::close(client);

    ::kill(vboard.pid(), SIGTERM);
    EXPECT_EQ(vboard.wait().exit_code, 128 + SIGTERM);
}

TEST(SerialTcp, RunWaitsForTheClientSoItHearsTheBannerFromTheFirstByte) {
    VboardProcess vboard({"run", kFirmware, "--for", "400ms", "--raw", "--serial", "tcp:0"});
    const int port = tcp_port(where_uart(vboard, 0));
    const int client = connect_to(port);
    ASSERT_GE(client, 0);
    const std::string heard = read_bytes(client, SIZE_MAX);  // until the run ends and closes it
    ::close(client);
    const Outcome end = vboard.wait();
    ASSERT_EQ(end.exit_code, 0) << end.err;
    EXPECT_GE(heard.size(), 350u);
    EXPECT_EQ(heard, end.out);  // --raw: standard output has UART0's bytes as sent
}

TEST(SerialPty, WaitingRunStartsOnceAClientOpensTheTerminalSoItHearsTheBanner) {
    // In real time, so that the reader has the banner before the run ends:
    // a pseudo-terminal's unread bytes go with its closing.
    VboardProcess vboard({"run", kFirmware, "--realtime", "--for", "400ms", "--raw", "--serial", "pty:wait"});
    const std::string path = where_uart(vboard, 0);
    // A run that did not wait would be most of the way through by now, and
    // the banner lost on a terminal nobody had open.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    const std::string heard = read_bytes(fd, 350);
    ::close(fd);
    const Outcome end = vboard.wait();
    ASSERT_EQ(end.exit_code, 0) << end.err;
    EXPECT_EQ(heard, end.out.substr(0, 350));  // the banner's seven rows from the first byte
}

TEST(SerialOptions, BadSpecificationIsBadUsage) {
    for (const char* endpoint : {"tty", "tcp:", "tcp:65536", "tcp:12ab", "TCP:80", "pty:later"}) {
        const Outcome run = run_vboard({"run", kEcho, "--serial", endpoint});
        EXPECT_EQ(run.exit_code, 2) << endpoint;
        EXPECT_THAT(run.err, HasSubstr("--serial: \"" + std::string(endpoint) + "\" is neither pty, pty:wait nor tcp:PORT"));
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

TEST(SerialOptions, PortInUseIsBadUsage) {
    VboardProcess first({"run", kEcho, "--serial", "tcp:0"});
    const std::string where = where_uart(first, 0);
    const Outcome second = run_vboard({"run", kEcho, "--serial1", "tcp:" + std::to_string(tcp_port(where))});
    EXPECT_EQ(second.exit_code, 2);
    EXPECT_THAT(second.err, HasSubstr("--serial1: cannot listen on " + where));
}

}  // namespace serial_connection_test
}  // namespace vboard_test
