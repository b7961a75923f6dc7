// The GDB server on a board of its own, driven by a small client over a
// loopback connection: each test sends packets, lets the server take them in
// and reads its replies. Where GDB continues, the test runs the board itself,
// as the session does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "board.h"
#include "vboard/gdb/gdb_protocol.h"
#include "vboard/gdb/gdb_server.h"
#include "images.h"
#include "chip/memory_map.h"
#include "rsp_client.h"

namespace vboard::cli {
namespace gdb_server_test {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using vboard_test::RspClient;

// One millisecond of the board's time, in nanoseconds.
constexpr std::uint64_t kRunNs = 1'000'000;
// 13 + 4 + 6 registers at eight digits each make a g reply of 184 digits. The last valid number is
// 0x16, so p17 is the first one refused.
constexpr std::size_t kRegisterCount = 23;  // r0-r12, sp, lr, pc, xpsr, msp, psp, primask, basepri, faultmask, control

using vboard_test::packet_hex;

// Server, board and client share the test's one thread: nothing is taken in unless a helper calls
// serve(), and the board moves only when it is run or stepped. A test therefore decides the exact
// order in which packets, board time and replies meet.
class GdbServerTest : public ::testing::Test {
protected:
    explicit GdbServerTest(const char* image = "debug") {
        board.load(testing::test_image(image));
        // After the image is loaded, since the server starts on a board halted at reset. Port 0
        // takes a free port, which the client then asks the server for.
        server.emplace(board, inputs, 0);
        client.emplace(server->port());
    }

    // Sends `packet` and serves until its reply is in.
    std::string ask(std::string_view packet) {
        client->send_packet(packet);
        return served_reply();
    }

    // Looks for a reply already received before it serves again, so that several replies to one
    // packet can be taken one after the other. Gives up after 600 rounds of at most 100 ms, about
    // a minute, with a failure and a text that matches no real reply.
    std::string served_reply() {
        for (int i = 0; i < 600; ++i) {
            if (auto reply = client->try_reply()) return *reply;
            server->serve(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "no reply";
        return "(none)";
    }

    // Sends `packet`, after which the server owes no reply yet.
    void tell(std::string_view packet) {
        client->send_packet(packet);
        // Nothing is served between the send and this line, so the packet's own acknowledgement is
        // still to come, and a rise in the count means that the server has taken the packet in.
        const unsigned acks = client->acks();
        for (int i = 0; i < 600 && client->acks() == acks; ++i) {
            server->serve(std::chrono::milliseconds(100));
            EXPECT_EQ(client->try_reply(), std::nullopt);
        }
    }

    // The run the session would do for a continue, and the stop it reports.
    std::string run_to_stop() {
        // Needs a tell("c") before it. The server does not run the board for a continue: it waits
        // in Running until report_stop() gives it the reason, which it turns into the reply GDB is
        // owed. Stop::Limit would mean that the time ran out with nothing to report.
        EXPECT_EQ(server->state(), GdbServer::State::Running);
        const Stop end = board.run_for_ns(kRunNs);
        EXPECT_NE(end, Stop::Limit);
        server->report_stop(end);
        return served_reply();
    }

    // `monitor command`: its console text, once OK has followed it.
    std::string monitor(std::string_view command) {
        // One command brings two replies, first O with the text in hex and then OK. Both must be
        // read, or the OK would be taken for the reply to the next packet.
        const std::string output = ask(monitor_packet(command));
        EXPECT_EQ(served_reply(), "OK") << command;
        return console_text(output);
    }
    static std::string monitor_packet(std::string_view command) {
        const std::vector<std::uint8_t> bytes(command.begin(), command.end());
        return "qRcmd," + gdb::to_hex(bytes);
    }
    static std::string console_text(const std::string& output) {
        // A bare OK begins with O as well, but the K left after it is no hex, so it comes out as
        // "not console text" with the reply shown.
        const auto text = output.starts_with('O') ? gdb::from_hex(output.substr(1)) : std::nullopt;
        return text ? std::string(text->begin(), text->end()) : "(not console text: " + output + ")";
    }

    std::uint32_t at(const char* label) const { return board.symbol(label).address; }
    std::uint32_t pc() const { return board.cpu().reg(CoreReg::PC); }

    // The order of these members matters: the queue and the server are given the board, and
    // destruction runs backwards, so the client and the server go before what they use.
    Board board;
    InputQueue inputs{board};
    std::optional<GdbServer> server;
    std::optional<RspClient> client;
};

TEST_F(GdbServerTest, ListensOnTheLoopbackAddressOnly) {
    // Listening sockets in /proc/net/tcp: local address 0100007F is 127.0.0.1.
    std::ifstream table("/proc/net/tcp");
    ASSERT_TRUE(table) << "no /proc/net/tcp";
    char port[8];
    // The table writes ports as four upper-case digits, so 8080 would be :1F90. With the colon in
    // front, the match below covers the whole port.
    std::snprintf(port, sizeof port, ":%04X", unsigned{server->port()});
    std::vector<std::string> listening;
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // State 0A is LISTEN. The table's heading line goes through the same parsing and drops out
        // here.
        if (state == "0A" && local.ends_with(port)) listening.push_back(local);
    }
    // Exactly one entry: a server on all interfaces would show 00000000 as its address.
    EXPECT_EQ(listening, std::vector<std::string>{std::string("0100007F") + port});
}

TEST_F(GdbServerTest, StartsHaltedAtResetWithTheCoreRegistersAsTheBoardHasThem) {
    EXPECT_EQ(ask("?"), "S05");
    const std::string g = ask("g");
    ASSERT_EQ(g.size(), kRegisterCount * 8);
    // Register n begins at digit n * 8, so the pc, number 15, is at digit 120.
    EXPECT_EQ(g.substr(15 * 8, 8), gdb::register_hex(at("Reset_Handler")));
    // The place in this list is GDB's register number. The same order must hold in the g reply,
    // the p packets and the target description, or GDB would show one register's value under
    // another's name.
    const CoreReg order[] = {CoreReg::R0,  CoreReg::R1,  CoreReg::R2,  CoreReg::R3,   CoreReg::R4,
                             CoreReg::R5,  CoreReg::R6,  CoreReg::R7,  CoreReg::R8,   CoreReg::R9,
                             CoreReg::R10, CoreReg::R11, CoreReg::R12, CoreReg::SP,   CoreReg::LR,
                             CoreReg::PC,  CoreReg::XPSR, CoreReg::MSP, CoreReg::PSP,
                             CoreReg::PRIMASK, CoreReg::BASEPRI, CoreReg::FAULTMASK, CoreReg::CONTROL};
    for (std::size_t n = 0; n < kRegisterCount; ++n) {
        EXPECT_EQ(g.substr(n * 8, 8), gdb::register_hex(board.cpu().reg(order[n]))) << "register " << n;
        EXPECT_EQ(ask("p" + packet_hex(n)), g.substr(n * 8, 8)) << "register " << n;
    }
    EXPECT_EQ(server->state(), GdbServer::State::Halted);
}

TEST_F(GdbServerTest, DescribesItsRegistersInTheOrderOfG) {
    EXPECT_THAT(ask("qSupported:multiprocess+;swbreak+;xmlRegisters=i386"),
                ::testing::AllOf(HasSubstr("PacketSize=4000"), HasSubstr("qXfer:features:read+")));
    // Read in small pieces, as GDB may.
    std::string xml;
    // The offset grows by 0x40, the length asked for each time, so the pieces join without gap or
    // overlap. Each begins with m when more follows or l when it is the last.
    for (std::size_t offset = 0;; offset += 0x40) {
        const std::string part = ask("qXfer:features:read:target.xml:" + packet_hex(offset) + ",40");
        ASSERT_FALSE(part.empty());
        // The leading m or l is no part of the document, and the rest is escaped as binary data.
        const auto data = gdb::unescape_binary(part.substr(1));
        ASSERT_TRUE(data);
        xml += *data;
        if (part[0] == 'l') break;
        ASSERT_EQ(part[0], 'm');
        // Ends the loop should the server never send its l.
        ASSERT_LT(offset, 0x10000u);
    }
    EXPECT_THAT(xml, HasSubstr("<feature name=\"org.gnu.gdb.arm.m-profile\">"));
    std::vector<std::string> names;
    for (std::size_t at = xml.find("<reg name=\""); at != std::string::npos; at = xml.find("<reg name=\"", at + 1)) {
        // 11 is the length of the text searched for, up to and including its opening quote, so
        // start is the first letter of the name.
        const std::size_t start = at + 11;
        names.push_back(xml.substr(start, xml.find('"', start) - start));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10",
                                               "r11", "r12", "sp", "lr", "pc", "xpsr", "msp", "psp", "primask",
                                               "basepri", "faultmask", "control"}));
    EXPECT_EQ(ask("qXfer:features:read:other.xml:0,40"), "E00");
}

TEST_F(GdbServerTest, WritesRegistersOneAtATimeAndAllAtOnce) {
    // The value is in memory order, lowest byte first, so 78563412 is 0x12345678.
    EXPECT_EQ(ask("P0=78563412"), "OK");
    EXPECT_EQ(board.cpu().reg(CoreReg::R0), 0x12345678u);
    EXPECT_EQ(ask("Pf=" + gdb::register_hex(at("main"))), "OK");
    EXPECT_EQ(pc(), at("main"));
    // xPSR keeps the Thumb bit: an M-profile core has no other state.
    EXPECT_EQ(ask("P10=00000000"), "OK");
    // Number 0x10 is 16, xPSR, and the Thumb bit is bit 24. Zero was written, yet 0x01000000 is
    // read back.
    EXPECT_EQ(ask("p10"), gdb::register_hex(1u << 24));

    std::string g = ask("g");
    g.replace(4 * 8, 8, gdb::register_hex(0xCAFEF00D));  // r4
    EXPECT_EQ(ask("G" + g), "OK");
    EXPECT_EQ(board.cpu().reg(CoreReg::R4), 0xCAFEF00Du);
    // Still the value of the first P packet: G wrote back what g had read, with r4 alone replaced.
    EXPECT_EQ(board.cpu().reg(CoreReg::R0), 0x12345678u);

    // In turn: a register number past the last, read and written; four digits where eight are
    // needed; no value at all; and a G far shorter than the register file.
    for (const char* bad : {"p17", "P17=00000000", "P0=1234", "P0", "Gabcd"}) EXPECT_EQ(ask(bad), "E01") << bad;
}

TEST_F(GdbServerTest, ReadsFlashRamAndPeripheralsButWritesNoPeripheral) {
    std::vector<BusAccess> accesses;
    // Records what goes over the bus. It must still be empty after all the reads and writes below,
    // because a debugger's look at a peripheral must not have the side effects of a real read.
    board.set_access_observer([&](const BusAccess& a) { accesses.push_back(a); });
    const std::vector<std::uint8_t>& flash = board.image().segments().front().bytes;
    EXPECT_EQ(ask("m0,10"), gdb::to_hex(std::span(flash).first(16)));

    const std::uint32_t ticks = at("ticks");
    // Memory data goes byte by byte in address order, so efbeadde is the little-endian word
    // 0xDEADBEEF.
    EXPECT_EQ(ask("M" + packet_hex(ticks) + ",4:efbeadde"), "OK");
    EXPECT_EQ(board.read_u32("ticks"), 0xDEADBEEFu);
    // Binary data, with the bytes that must be escaped.
    const std::string bytes{'#', '$', '}', '*'};
    // GDB sends an X of length 0 to find out whether binary writes are understood; it writes
    // nothing and must be answered OK.
    EXPECT_EQ(ask("X" + packet_hex(ticks) + ",0:"), "OK");
    // The length counts the bytes after unescaping: 4 here, though each of them travels as two.
    EXPECT_EQ(ask("X" + packet_hex(ticks) + ",4:" + gdb::escape_binary(bytes)), "OK");
    EXPECT_EQ(ask("m" + packet_hex(ticks) + ",4"), "23247d2a");

    // Peripheral registers at their reset values, peeked at, not read through
    // the bus: UART0's LSR THRE and TEMT, SysTick's CTRL, FIO0DIR, ADCR's SEL.
    const std::pair<std::uint32_t, const char*> registers[] = {
        {map::kUart0 + 0x14, "60000000"}, {map::kSysTick, "00000000"}, {map::kGpio, "00000000"},
        {map::kAdc, "01000000"}, {0x3000'0000u, "E01"}};
    for (const auto& [address, reply] : registers)
        EXPECT_EQ(ask("m" + packet_hex(address) + ",4"), reply) << std::hex << address;
    EXPECT_EQ(ask("M" + packet_hex(map::kUart0) + ",1:41"), "E01");
    EXPECT_TRUE(accesses.empty());
    // m0,4000 asks for 0x4000 bytes, whose 0x8000 digits are twice the announced packet size. The
    // others have an address that is no hex, no length, or one byte of data where two were
    // promised.
    for (const char* bad : {"m0,4000", "mzz,4", "m0", "M0,2:00", "X0,2:a"}) EXPECT_EQ(ask(bad), "E01") << bad;
}

TEST_F(GdbServerTest, ContinuesToABreakpointAndOnPastItsRemoval) {
    // Z0 is GDB's software breakpoint and Z1 its hardware one; here they must behave alike.
    for (const char* type : {"0", "1"}) {
        SCOPED_TRACE(std::string("Z") + type);
        EXPECT_EQ(ask(std::string("Z") + type + "," + packet_hex(at("after_it")) + ",2"), "OK");
        tell("c");
        EXPECT_EQ(run_to_stop(), "S05");
        EXPECT_EQ(pc(), at("after_it"));
        EXPECT_EQ(ask("?"), "S05");
        EXPECT_EQ(ask(std::string("z") + type + "," + packet_hex(at("after_it")) + ",2"), "OK");
    }
    tell("vCont;c");
    // With both removed, the loop passes after_it freely and the whole time is used up.
    EXPECT_EQ(board.run_for_ns(kRunNs), Stop::Limit);
}

TEST_F(GdbServerTest, StopsAfterAnAccessToAWatchedRangeWithItsKindAndAddress) {
    const std::uint32_t ticks = at("ticks");
    // Past the start-up's clearing of the bss, with the tick started.
    ASSERT_EQ(board.run_to("main", 1000), Stop::Breakpoint);
    // Starts the tick every 1000 cycles, without which the handler would not run and no watchpoint
    // on its counter could be hit.
    ASSERT_TRUE(board.call("start_ticks", {1000}, 1000).ok);
    struct Case {
        const char* type;
        const char* reply;  // the stop, before the address
        std::uint32_t after;  // the instruction after the access, from the handler's start
    };
    // The handler loads at +2 and stores at +6; every instruction is narrow.
    for (const Case c : {Case{"2", "T05watch:", 8}, Case{"3", "T05rwatch:", 4}, Case{"4", "T05awatch:", 4}}) {
        SCOPED_TRACE(std::string("Z") + c.type);
        // A watch matches when the ranges overlap, even if the access begins below it. The reply
        // gives the watched address, ticks + 1, and not the address of the word.
        const std::string range = "," + packet_hex(ticks + 1) + ",2";  // inside the word the handler loads and stores
        ASSERT_EQ(ask(std::string("Z") + c.type + range), "OK");
        tell("c");
        EXPECT_EQ(run_to_stop(), c.reply + packet_hex(ticks + 1) + ";");
        EXPECT_EQ(ask("?"), "S05");
        // The stop comes once the access is done, so the pc is one instruction further: the load
        // at +2 gives +4, the store at +6 gives +8. Z4 watches both, and the load comes first.
        EXPECT_EQ(pc(), at("SysTick_Handler") + c.after);
        ASSERT_EQ(ask(std::string("z") + c.type + range), "OK");
        // After the watchpoint is removed, so that the handler's own store cannot stop this run.
        // The next case then meets a new entry of the handler and again its first access.
        ASSERT_EQ(board.run_to("loop_top", 1000), Stop::Breakpoint);  // out of the handler
    }
    tell("c");
    EXPECT_EQ(board.run_for_ns(kRunNs), Stop::Limit);
}

TEST_F(GdbServerTest, HasFourWatchpointsOnRamOnly) {
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(ask("Z2," + packet_hex(map::kRamBase + 0x100 + 4 * i) + ",4"), "OK");
    // The four are shared by the kinds: a Z4 finds no room though all those set are Z2.
    EXPECT_EQ(ask("Z4," + packet_hex(map::kRamBase + 0x200) + ",4"), "E01");  // all four in use
    // Frees one of the four, so that the refusals below are due to the address and not to a lack
    // of room.
    EXPECT_EQ(ask("z2," + packet_hex(map::kRamBase + 0x100) + ",4"), "OK");
    // A peripheral, flash, and a range of four bytes that begins two before the end of RAM and so
    // runs out of it.
    for (const std::uint32_t address : {map::kUart0, map::kFlashBase + 0x100, map::kRamBase + map::kRamSize - 2})
        EXPECT_EQ(ask("Z2," + packet_hex(address) + ",4"), "E01") << std::hex << address;
    // The second RAM counts too, and the place freed above is still there: the refusals took none.
    EXPECT_EQ(ask("Z3," + packet_hex(map::kAhbRamBase) + ",4"), "OK");
}

TEST_F(GdbServerTest, MonitorCommandsAnswerOnGdbsConsole) {
    EXPECT_THAT(monitor("help"), AllOf(HasSubstr("monitor reset halt "), HasSubstr("monitor reset run "),
                                       HasSubstr("monitor halt "), HasSubstr("monitor help ")));
    EXPECT_THAT(monitor("frobnicate"), HasSubstr("unknown monitor command \"frobnicate\""));

    // The board's inputs, as an events file writes them.
    EXPECT_THAT(monitor("key down"), HasSubstr("key down: at 0.000 s"));
    EXPECT_TRUE(board.key_down());
    EXPECT_THAT(monitor("key up"), HasSubstr("key up: at 0.000 s"));
    EXPECT_FALSE(board.key_down());
    EXPECT_THAT(monitor("adc 1.25"), HasSubstr("adc 1.25: at 0.000 s"));
    // 1.25 is exact in binary, so the voltage can be compared for equality.
    EXPECT_EQ(board.adc_volts(), 1.25);
    EXPECT_THAT(monitor("adc 3.4"), HasSubstr("\"3.4\" is too high: the analog input takes 0 to 3.3 V"));
    EXPECT_THAT(monitor("key sideways"), HasSubstr("the key goes \"down\" or \"up\""));
    // A refused value leaves the last good one in force.
    EXPECT_EQ(board.adc_volts(), 1.25);
    const std::uint64_t tapped = board.ns();
    EXPECT_THAT(monitor("tap 2ms"), HasSubstr("the key up at 0.002 s"));
    EXPECT_TRUE(board.key_down());  // now, and up once the core has run for 2 ms
    // The tap is a key down at once and a key up queued for 2 ms of board time later, so a halted
    // core keeps the key down.
    EXPECT_EQ(inputs.next_due(), tapped + 2'000'000);

    // Moves the core away from the reset vector first, so that the pc read after the reset shows
    // that it went back.
    ASSERT_EQ(board.run_to("loop_top", 1000), Stop::Breakpoint);
    ASSERT_EQ(ask("Z0," + packet_hex(at("after_it")) + ",2"), "OK");
    EXPECT_THAT(monitor("reset"), HasSubstr("reset vector"));
    EXPECT_EQ(ask("pf"), gdb::register_hex(at("Reset_Handler")));
    tell("c");
    EXPECT_EQ(run_to_stop(), "S05");  // the breakpoint outlived the reset
    EXPECT_EQ(pc(), at("after_it"));
}

TEST_F(GdbServerTest, StepsOneInstruction) {
    // Continue and step, each with or without a signal. Stop, vCont;t, is not among them and gets
    // E01.
    EXPECT_EQ(ask("vCont?"), "vCont;c;C;s;S");
    ASSERT_EQ(ask("Pf=" + gdb::register_hex(at("loop_top"))), "OK");
    struct Step {
        const char* packet;
        std::uint32_t offset;  // of the pc after it, from loop_top
    };
    // Each step starts where the one before it ended, so the order of the cases matters. The
    // action for thread 1 wins over the c for the others, and a signal sent along, 05, does not
    // change the step. The last goes from 6 to 12, further than the 4 bytes of the longest Thumb
    // instruction.
    for (const Step s : {Step{"s", 2}, Step{"vCont;s:1;c", 4}, Step{"vCont;S05", 6}, Step{"S05", 12}}) {
        EXPECT_EQ(ask(s.packet), "S05") << s.packet;
        EXPECT_EQ(pc(), at("loop_top") + s.offset) << s.packet;
    }
    // And from an address given with it.
    EXPECT_EQ(ask("s" + packet_hex(at("before_branch"))), "S05");
    EXPECT_EQ(pc(), at("before_branch") + 2);
    EXPECT_EQ(server->state(), GdbServer::State::Halted);
}

// Addresses at the top of the address space once wrapped round to 0 and
// ended the run with an internal error.
TEST_F(GdbServerTest, RefusesBreakpointsAndResumesWhereNoCodeCanBeAndGoesOn) {
    const std::uint32_t pc_before = pc();
    // Two bytes from 0xfffffffe end at 2^32, which is 0 in 32 bits, so a check of the end address
    // alone could be passed by wrapping.
    EXPECT_EQ(ask("Z0,fffffffe,2"), "E01");
    EXPECT_EQ(ask("Z1,ffffffff,2"), "E01");
    EXPECT_EQ(ask("Z0,40000000,2"), "E01");  // a peripheral
    // Removing a breakpoint that is not set succeeds, even at an address where none could be set.
    EXPECT_EQ(ask("z0,fffffffe,2"), "OK");   // nothing to remove
    EXPECT_EQ(ask("sfffffffc"), "E01");
    EXPECT_EQ(ask("cfffffffe"), "E01");
    // Eight bytes from 0xfffffffc would run past the top and on to address 4.
    EXPECT_EQ(ask("mfffffffc,8"), "E01");
    EXPECT_EQ(ask("Mfffffffe,4:00000000"), "E01");
    // A refused s or c must not have put its address in the pc.
    EXPECT_EQ(pc(), pc_before);
    // The session goes on as ever.
    EXPECT_EQ(ask("Z0," + packet_hex(at("main")) + ",2"), "OK");
    tell("c");
    EXPECT_EQ(run_to_stop(), "S05");
    EXPECT_EQ(pc(), at("main"));
}

// A PC set by a register write to where nothing can be fetched: the step
// takes the fault as the core would, with no internal error.
TEST_F(GdbServerTest, StepsFromAPcWhereNothingCanBeFetchedIntoTheFault) {
    // In memory order, so the pc becomes 0xfffffffc.
    EXPECT_EQ(ask("Pf=fcffffff"), "OK");
    EXPECT_EQ(ask("s"), "S05");
    // IPSR holds the number of the active exception and is 0 in thread mode, so the step ended
    // inside a handler.
    EXPECT_NE(board.cpu().ipsr(), 0u);
}

TEST_F(GdbServerTest, CtrlCHaltsTheRunningBoardWithSigint) {
    tell("c");
    client->send_raw(std::string(1, gdb::kInterrupt));
    // Turns of 1 ms of running and a short serve, as the session would do it: once the server has
    // read the interrupt, a later run comes back Halted instead of Limit. The bound keeps a lost
    // interrupt from hanging the test.
    for (int i = 0; i < 100 && board.run_for_ns(kRunNs) != Stop::Halted; ++i) server->serve(std::chrono::milliseconds(10));
    server->report_stop(Stop::Halted);
    EXPECT_EQ(served_reply(), "S02");
    EXPECT_EQ(ask("?"), "S02");
}

TEST_F(GdbServerTest, MonitorHaltStopsAContinueWithSigintAndThenSaysWhere) {
    tell("c");
    // Sent by hand, since monitor() would take the first reply for console text. Here three come
    // in order: the S02 that the continue is owed, the text, and the command's OK.
    client->send_packet(monitor_packet("halt"));
    for (int i = 0; i < 100 && board.run_for_ns(kRunNs) != Stop::Halted; ++i) server->serve(std::chrono::milliseconds(10));
    server->report_stop(Stop::Halted);
    EXPECT_EQ(served_reply(), "S02");
    EXPECT_THAT(console_text(served_reply()), StartsWith("halt: the core is halted at " + board.describe(pc())));
    EXPECT_EQ(served_reply(), "OK");
    EXPECT_EQ(server->state(), GdbServer::State::Halted);
}

TEST_F(GdbServerTest, MonitorResetRunLetsTheCoreRunAnsweringAsItGoesUntilMonitorHalt) {
    ASSERT_EQ(board.run_to("loop_top", 1000), Stop::Breakpoint);
    EXPECT_THAT(monitor("reset run"), HasSubstr("the core runs from the reset vector"));
    EXPECT_EQ(pc(), at("Reset_Handler"));
    // Free differs from Running in what GDB is owed: no stop reply is due, so commands are
    // answered while the core runs.
    EXPECT_EQ(server->state(), GdbServer::State::Free);
    EXPECT_FALSE(server->holds_board());
    // The session runs it; the monitor's inputs leave it running.
    EXPECT_EQ(board.run_for_ns(kRunNs), Stop::Limit);
    // The 1'000'000 ns just run show as 0.001 s.
    EXPECT_THAT(monitor("key down"), HasSubstr("key down: at 0.001 s"));
    EXPECT_EQ(server->state(), GdbServer::State::Free);

    EXPECT_THAT(monitor("halt"), StartsWith("halt: the core is halted at " + board.describe(pc()) + ", at 0.001 s"));
    EXPECT_TRUE(server->holds_board());
    // Halted on request is reported as SIGINT, the same as after a Ctrl-C.
    EXPECT_EQ(ask("?"), "S02");
    EXPECT_THAT(monitor("halt"), StartsWith("halt: the core is halted at "));  // and stays so

    EXPECT_THAT(monitor("reset halt"), HasSubstr("the core is at the reset vector"));
    EXPECT_EQ(pc(), at("Reset_Handler"));
    EXPECT_TRUE(server->holds_board());
}

TEST_F(GdbServerTest, AnswersPacketsThatCameWhileRunningOnceStopped) {
    ASSERT_EQ(ask("Z0," + packet_hex(at("loop_top")) + ",2"), "OK");
    tell("c");
    // Acknowledged at once but not answered: while a continue is open, the next reply GDB expects
    // is the stop. The register's value has to follow it.
    tell("p0");
    EXPECT_EQ(run_to_stop(), "S05");
    EXPECT_EQ(served_reply(), gdb::register_hex(board.cpu().reg(CoreReg::R0)));
}

TEST_F(GdbServerTest, NacksABadChecksumAndResendsOnANack) {
    const unsigned nacks = client->nacks();
    // The sum of g is 0x67, so 00 is refused with a nack. The bad packet gets no reply of its own,
    // and the first one to come is for qC.
    client->send_raw("$g#00");
    client->send_packet("qC");
    EXPECT_EQ(served_reply(), "QC1");
    EXPECT_EQ(client->nacks(), nacks + 1);
    // A nack from the client asks for the last reply again; no new packet is needed.
    client->send_raw("-");
    EXPECT_EQ(served_reply(), "QC1");
    EXPECT_EQ(client->bad_replies(), 0u);
}

TEST_F(GdbServerTest, AnswersWhatItKnowsAndEmptyToTheRest) {
    struct Exchange {
        const char* packet;
        const char* reply;
    };
    // An empty reply is the protocol's way to say that a packet is not supported. It is a real
    // reply, distinct from the "(none)" of served_reply().
    for (const Exchange e : {Exchange{"qAttached", "1"}, Exchange{"qC", "QC1"}, Exchange{"Hg0", "OK"},
                             Exchange{"Hc-1", "OK"}, Exchange{"T1", "OK"}, Exchange{"vMustReplyEmpty", ""},
                             Exchange{"qTStatus", ""}, Exchange{"qOffsets", ""}, Exchange{"!", ""},
                             Exchange{"vCont;t", "E01"}})
        EXPECT_EQ(ask(e.packet), e.reply) << e.packet;
}

TEST_F(GdbServerTest, DetachLeavesTheBoardRunningWithoutItsBreakpointsAndListensForTheNext) {
    ASSERT_EQ(ask("Z0," + packet_hex(at("after_it")) + ",2"), "OK");
    ASSERT_EQ(ask("Z2," + packet_hex(at("ticks")) + ",4"), "OK");
    EXPECT_EQ(ask("D"), "OK");
    EXPECT_EQ(server->state(), GdbServer::State::Listening);
    EXPECT_FALSE(server->holds_board());
    EXPECT_TRUE(client->closed());
    // The board is still at reset, so this run would meet both: start-up clears ticks, and the
    // loop comes to after_it. Running to the limit shows that the detach removed them.
    EXPECT_EQ(board.run_for_ns(kRunNs), Stop::Limit);

    // The next client halts the core where it is.
    const std::uint32_t where = pc();
    // Drops the closed connection and opens a new one; the server takes it in when ask() next
    // serves.
    client.emplace(server->port());
    EXPECT_EQ(ask("?"), "S05");
    EXPECT_EQ(server->state(), GdbServer::State::Halted);
    EXPECT_EQ(ask("pf"), gdb::register_hex(where));
    // And a third, while it is there, is turned away, told why.
    RspClient other(server->port());
    other.send_packet("qSupported");
    // One serve without waiting is enough to accept the newcomer, tell it why and close it, while
    // the first client stays connected.
    server->serve(std::chrono::milliseconds(0));
    EXPECT_THAT(other.reply().value_or("(none)"), StartsWith("E.the board is taken: another GDB is connected"));
    EXPECT_TRUE(other.closed());
    EXPECT_EQ(ask("qC"), "QC1");
}

TEST_F(GdbServerTest, LosingTheClientIsADetach) {
    ASSERT_EQ(ask("Z0," + packet_hex(at("after_it")) + ",2"), "OK");
    client->close();
    // Closing is noticed only when the server is served, so this goes round until the board is let
    // go, for about 10 s at most.
    for (int i = 0; i < 100 && server->holds_board(); ++i)
        server->serve(std::chrono::milliseconds(100));
    EXPECT_EQ(server->state(), GdbServer::State::Listening);
    EXPECT_EQ(board.run_for_ns(kRunNs), Stop::Limit);
}

TEST_F(GdbServerTest, KillAsksForTheEndOfTheRun) {
    // A kill is owed no reply, so the loop below watches the server's state instead.
    client->send_packet("k");
    for (int i = 0; i < 100 && server->holds_board(); ++i)
        server->serve(std::chrono::milliseconds(100));
    EXPECT_EQ(server->state(), GdbServer::State::Killed);
    EXPECT_TRUE(client->closed());
}

TEST_F(GdbServerTest, TellsAClientWaitingForAStopThatTheRunIsOver) {
    tell("c");
    // The session calls this when the run ends by itself; its status, 0, becomes the 00 of W00.
    server->report_exit(0);
    EXPECT_EQ(served_reply(), "W00");
    EXPECT_TRUE(client->closed());
}

// The same board, server and client, on an image that runs into an undefined instruction.
class GdbServerOnAFault : public GdbServerTest {
protected:
    GdbServerOnAFault() : GdbServerTest("fault_undefined") {}
};

TEST_F(GdbServerOnAFault, ReportsSigsegvAndStaysThere) {
    tell("c");
    EXPECT_EQ(run_to_stop(), "S0B");
    EXPECT_EQ(pc(), board.symbol("HardFault_Handler").address);
    EXPECT_EQ(ask("?"), "S0B");
    // A faulted core goes nowhere.
    EXPECT_EQ(ask("s"), "S0B");
    tell("c");
    // A continue is still accepted, and the run that follows stops for the fault once more, so GDB
    // gets a stop reply and is not left waiting.
    EXPECT_EQ(run_to_stop(), "S0B");
}

}  // namespace gdb_server_test
}  // namespace vboard::cli
