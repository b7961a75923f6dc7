// The firmware's long run, compared byte for byte with a recording: the
// serial bytes and board events of several virtual seconds with many key
// presses and analog steps, and a digest of every register access (address,
// width, value, direction, cycle). A change inside the board that is meant to
// keep behaviour (its access path, its scheduling, its layers) must leave all
// of it as it was.
//
// The recording is tests/firmware/golden/long_run.txt. When behaviour is
// meant to change, record it anew with VBOARD_RECORD_GOLDEN=1 and say why in
// the commit.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "analog_input.h"
#include "board_trace.h"
#include "firmware_board.h"

namespace vboard::testing {
namespace long_run_test {

constexpr std::uint64_t kRunNs = 6'000 * kMs;

std::string event_line(const BoardEvent& e) {
    char line[160];
    switch (e.kind) {
    case BoardEvent::Kind::Uart:
        std::snprintf(line, sizeof line, "%llu uart %u %02x", (unsigned long long)e.t_ns, e.port, e.byte);
        break;
    case BoardEvent::Kind::Led:
        std::snprintf(line, sizeof line, "%llu led %u %s", (unsigned long long)e.t_ns, e.led,
                      e.on ? "on" : "off");
        break;
    case BoardEvent::Kind::Key:
        std::snprintf(line, sizeof line, "%llu key %s", (unsigned long long)e.t_ns, e.down ? "down" : "up");
        break;
    case BoardEvent::Kind::Dac:
        if (e.mv) std::snprintf(line, sizeof line, "%llu dac %.6f", (unsigned long long)e.t_ns, *e.mv);
        else std::snprintf(line, sizeof line, "%llu dac none", (unsigned long long)e.t_ns);
        break;
    case BoardEvent::Kind::Adc:
        std::snprintf(line, sizeof line, "%llu adc %.6f", (unsigned long long)e.t_ns, e.volts);
        break;
    default:
        std::snprintf(line, sizeof line, "%llu event %d pc %08x %s", (unsigned long long)e.t_ns,
                      static_cast<int>(e.kind), e.fault.pc, e.fault.kind.c_str());
        break;
    }
    return line;
}

// FNV-1a over the accesses' fields, in order.
class Digest {
public:
    void add(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            hash_ ^= (v >> (8 * i)) & 0xFF;
            hash_ *= 0x100000001B3ull;
        }
    }
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 0xCBF29CE484222325ull;
};

// Runs the firmware through a fixed script of inputs and writes down all it did.
std::string record_long_run() {
    Board board;
    board.load(firmware_image());
    Digest digest;
    std::uint64_t accesses = 0;
    std::ostringstream out;
    board.set_access_observer([&](const BusAccess& a) {
        ++accesses;
        digest.add(a.address);
        digest.add(a.width | (a.write ? 0x100u : 0));
        digest.add(a.value);
        digest.add(a.when);
    });
    board.set_event_observer([&](const BoardEvent& e) { out << event_line(e) << '\n'; });

    // Every 100 ms a step of the script: a press (held for a varying time),
    // a release, or an analog step up or down, in an irregular order.
    unsigned step = 0;
    for (std::uint64_t t = 300 * kMs; t < kRunNs; t += 100 * kMs, ++step) {
        if (board.run_until_ns(t) != Stop::Limit) break;
        switch (step % 5) {
        case 0: board.set_key(true); break;
        case 1: board.set_adc_volts(volts_for_mv((step * 397) % 3300)); break;
        case 2: board.set_key(false); break;
        case 3: board.set_adc_volts(volts_for_code((step * 1231) % 4096)); break;
        case 4:
            board.set_key(true);
            board.run_for_ns(3 * kMs + step * 17'000);
            board.set_key(false);
            break;
        }
    }
    board.run_until_ns(kRunNs);

    out << "serial";
    const std::string serial = board.serial_text(0);
    for (std::size_t i = 0; i < serial.size(); ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, i % 32 ? " %02x" : "\n%02x", static_cast<unsigned char>(serial[i]));
        out << hex;
    }
    out << "\naccesses " << accesses << " digest " << std::hex << digest.value() << std::dec << '\n';
    out << "cycles " << board.clock().now() << " ns " << board.ns() << " instructions "
        << board.cpu().instructions() << " exceptions " << board.cpu().exceptions_taken() << '\n';
    for (const std::string& m : board.diagnostics().messages()) out << "diagnostic " << m << '\n';
    return out.str();
}

TEST(LongRun, SerialEventsAndAccessesMatchTheRecording) {
    const std::string path = std::string(GOLDEN_DIR) + "/long_run.txt";
    const std::string now = record_long_run();
    if (std::getenv("VBOARD_RECORD_GOLDEN")) {
        std::ofstream(path, std::ios::binary) << now;
        GTEST_SKIP() << "recorded " << path;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "no recording at " << path;
    std::stringstream recorded;
    recorded << in.rdbuf();
    const std::string expected = recorded.str();
    if (now == expected) return;
    // Point at the first line that differs rather than print both whole.
    std::istringstream a(expected), b(now);
    std::string la, lb;
    for (int line = 1;; ++line) {
        const bool more_a = static_cast<bool>(std::getline(a, la));
        const bool more_b = static_cast<bool>(std::getline(b, lb));
        if (!more_a && !more_b) break;
        if (la != lb || more_a != more_b) {
            FAIL() << "line " << line << " differs:\n  recorded: " << (more_a ? la : "(end)")
                   << "\n  now:      " << (more_b ? lb : "(end)");
        }
    }
}

}  // namespace long_run_test
}  // namespace vboard::testing
