// vboard run --gdb end to end: the program waits at reset for a client on the
// port it prints, serves it, and runs on as without it once it has gone.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "image/elf_image.h"
#include "vboard/gdb/gdb_protocol.h"
#include "rsp_client.h"
#include "vboard_process.h"

namespace vboard_test {
namespace gdb_run_test {

using ::testing::HasSubstr;
using vboard::cli::gdb::register_hex;

const std::string kFirmware = FIRMWARE_ELF;
const std::string kImages = TEST_IMAGES_DIR;


std::uint32_t address_of(const std::string& image, const char* name) {
    return vboard::ElfImage::read(image).symbols().find(name).value().address;
}

// The port vboard says it waits on.
std::uint16_t port_of(const VboardProcess& vboard) {
    static const std::regex kWaiting("vboard: waiting for GDB on port (\\d+)\n");
    std::smatch m;
    // Outside the lambda because the match holds iterators into this string, and m[1] is read
    // after the polling has ended.
    std::string err;
    const bool said = eventually([&] {
        err = vboard.err_so_far();
        return std::regex_search(err, m, kWaiting);
    });
    if (!said) throw std::runtime_error("vboard did not say its port: " + err);
    return static_cast<std::uint16_t>(std::stoi(m[1]));
}

// A missing reply becomes text, so that the caller's comparison fails and shows it.
std::string ask(RspClient& gdb, std::string_view packet) {
    gdb.send_packet(packet);
    return gdb.reply().value_or("(no reply)");
}

TEST(GdbRun, HoldsTheFirmwareAtResetForGdbAndRunsOnOnceItDetaches) {
    const std::uint32_t handler = address_of(kFirmware, "SysTick_Handler");
    const std::uint32_t ticks = address_of(kFirmware, "SysTickCnt");
    const ScratchDir scratch;
    const std::string serial = scratch.path("serial.bin");
    // Port 0 lets the system choose a free one, so tests can run side by side; port_of() reads the
    // choice from stderr.
    VboardProcess vboard({"run", kFirmware, "--gdb", "0", "--for", "400ms", "--serial-out", serial});
    RspClient gdb(port_of(vboard));

    EXPECT_EQ(ask(gdb, "?"), "S05");
    // Register f is 15, the pc; its value comes back as eight digits, lowest byte first.
    EXPECT_EQ(ask(gdb, "pf"), register_hex(address_of(kFirmware, "Reset_Handler")));
    EXPECT_EQ(ask(gdb, "Z0," + packet_hex(handler) + ",2"), "OK");
    EXPECT_EQ(ask(gdb, "vCont;c"), "S05");
    EXPECT_EQ(ask(gdb, "pf"), register_hex(handler));
    // The breakpoint is on the handler's first instruction, before it counts, so the count read at
    // each stop is one behind the entries: 0 at the first, 1 at the second.
    EXPECT_EQ(ask(gdb, "m" + packet_hex(ticks) + ",4"), "00000000");  // the first tick
    EXPECT_EQ(ask(gdb, "c"), "S05");
    EXPECT_EQ(ask(gdb, "m" + packet_hex(ticks) + ",4"), "01000000");
    EXPECT_EQ(ask(gdb, "s"), "S05");
    // The step runs the instruction under the breakpoint, which is two bytes long, instead of
    // stopping on it again.
    EXPECT_EQ(ask(gdb, "pf"), register_hex(handler + 2));
    EXPECT_EQ(ask(gdb, "z0," + packet_hex(handler) + ",2"), "OK");
    EXPECT_EQ(ask(gdb, "D"), "OK");

    const Outcome run = vboard.wait();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("vboard: GDB detached; the run goes on\n"));
    // The serial console worked throughout: the banner is out.
    EXPECT_GE(read_file(serial).size(), 350u);
    EXPECT_THAT(run.out, HasSubstr("**** Korvalendrasim^_^"));
}

TEST(GdbRun, CtrlCHaltsTheRunAndKillEndsIt) {
    VboardProcess vboard({"run", kFirmware, "--gdb", "0"});
    RspClient gdb(port_of(vboard));
    // A continue is answered when the board stops, so ask() would wait here for a reply that needs
    // the Ctrl-C first.
    gdb.send_packet("c");
    // The interrupt is a bare byte outside any $...# frame, hence send_raw().
    gdb.send_raw(std::string(1, vboard::cli::gdb::kInterrupt));
    EXPECT_EQ(gdb.reply(), "S02");
    gdb.send_packet("k");
    const Outcome run = vboard.wait();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("vboard: GDB ended the run\n"));
}

TEST(GdbRun, TellsGdbWhenTheRunEndsWhileItWaits) {
    VboardProcess vboard({"run", kFirmware, "--gdb", "0", "--for", "20ms"});
    RspClient gdb(port_of(vboard));
    // The reply owed to the continue comes when the 20 ms are up: W00, exited with status 0.
    EXPECT_EQ(ask(gdb, "c"), "W00");
    EXPECT_EQ(vboard.wait().exit_code, 0);
}

TEST(GdbRun, AFaultIsSigsegvForGdbAndEndsTheRunOnceItDetaches) {
    VboardProcess vboard({"run", kImages + "/fault_undefined.elf", "--gdb", "0"});
    RspClient gdb(port_of(vboard));
    // 0B is signal 11, SIGSEGV. The process stays up after it, with the pc at the fault handler,
    // until the detach lets it end with exit code 3.
    EXPECT_EQ(ask(gdb, "c"), "S0B");
    EXPECT_THAT(vboard.err_so_far(), HasSubstr("vboard: the firmware faulted: usagefault (UNDEFINSTR FORCED) at "));
    EXPECT_EQ(ask(gdb, "pf"), register_hex(address_of(kImages + "/fault_undefined.elf", "HardFault_Handler")));
    EXPECT_EQ(ask(gdb, "D"), "OK");
    EXPECT_EQ(vboard.wait().exit_code, 3);
}

TEST(GdbRun, APortInUseIsBadUsage) {
    // Holds the port while it lives, so it must outlast the run below.
    const TakenPort taken;
    const std::string& port = taken.port();

    const Outcome run = run_vboard({"run", kFirmware, "--gdb", port, "--for", "1ms"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_THAT(run.err, HasSubstr("--gdb " + port + ": cannot listen on 127.0.0.1:" + port));
}

}  // namespace gdb_run_test
}  // namespace vboard_test
