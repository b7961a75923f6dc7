// The GDB stub on a board of its own, without a connection: payloads in, the
// payloads it answers and what follows out. What a client sees over the
// socket is gdb_server_test.cpp's; here is what the stub alone shows well:
// the replies to malformed and unknown packets, the signal '?' reports as
// stops, clients and resets come and go, and what a leaving client takes
// with it.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>

#include "board.h"
#include "chip/memory_map.h"
#include "images.h"
#include "rsp_client.h"
#include "vboard/gdb/gdb_stub.h"

namespace vboard::cli {

// Found by the type's namespace, so outside the unnamed one.
void PrintTo(const GdbStub::Answer& a, std::ostream* os) {
    constexpr const char* kNext[] = {"Halted", "Run", "Detach", "Kill"};
    *os << kNext[static_cast<int>(a.next)] << " {";
    for (const std::string& p : a.payloads) *os << " \"" << p << '"';
    *os << " }";
}

namespace gdb_stub_test {

using Next = GdbStub::Next;

using vboard_test::packet_hex;

class GdbStubTest : public ::testing::Test {
protected:
    GdbStubTest() { board.load(testing::test_image("debug")); }

    std::uint32_t at(const char* label) const { return board.symbol(label).address; }

    Board board;
    InputQueue inputs{board};
    GdbStub stub{board, inputs};
};

TEST_F(GdbStubTest, AnswersMalformedAndUnknownPacketsAndSaysWhatFollows) {
    const std::string ram = packet_hex(map::kRamBase);
    struct Case {
        std::string packet;
        GdbStub::Answer answer;
    };
    const Case cases[] = {
        // Unknown packets, and unknown kinds of known ones, get the empty reply.
        {"", {{""}}},
        {"qFrobnicate", {{""}}},
        {"vFrobnicate", {{""}}},
        {"Z", {{""}}},
        {"Z5," + ram + ",4", {{""}}},
        // Known ones whose arguments cannot be used get E01.
        {"p", {{"E01"}}},
        {"P=00000000", {{"E01"}}},
        {"m" + ram, {{"E01"}}},
        {"M" + ram + ",1", {{"E01"}}},
        {"M" + ram + ",1:4", {{"E01"}}},
        {"X" + ram + ",1:}", {{"E01"}}},  // ends inside an escape
        {"Z0", {{"E01"}}},
        {"Z2," + ram, {{"E01"}}},
        {"Z0,zz,2", {{"E01"}}},
        {"czz", {{"E01"}}},
        {"C05;zz", {{"E01"}}},
        {"vCont;", {{"E01"}}},
        {"qXfer:features:read:target.xml", {{"E00"}}},
        {"qXfer:features:read:target.xml:zz,40", {{"E01"}}},
        {"qXfer:features:read:target.xml:ffff,40", {{"l"}}},  // past the end: nothing more
        {"qRcmd,zz", {{"E01"}, Next::Unchanged}},  // halted or running free, as it was
        // A continue's reply is its stop, later; the signal is not the board's to deliver.
        {"C05", {{}, Next::Run}},
        {"vCont;C05:1;c", {{}, Next::Run}},
    };
    for (const Case& c : cases) EXPECT_EQ(stub.answer(c.packet), c.answer) << '"' << c.packet << '"';
}

TEST_F(GdbStubTest, ReadsPeripheralRegistersAndSaysWhyNotWhereItCannot) {
    // PCONP at its reset value, 0x042887DE, in the target's byte order.
    EXPECT_EQ(stub.answer("m400fc0c4,4"), (GdbStub::Answer{{"de872804"}}));
    EXPECT_EQ(stub.answer("m40088000,4"), (GdbStub::Answer{{"E01"}}));
    EXPECT_TRUE(board.diagnostics().contains("gdb: cannot read 0x40088000: SSP0 (0x40088000) is not modelled"));
    EXPECT_EQ(stub.answer("m30000000,4"), (GdbStub::Answer{{"E01"}}));  // nothing there: no reason to give
    // A client that takes text errors gets the reason in the reply.
    stub.answer("qSupported:multiprocess+;error-message+");
    EXPECT_EQ(stub.answer("m40088000,4"), (GdbStub::Answer{{"E.SSP0 (0x40088000) is not modelled"}}));
}

// '?' reports the last stop's signal, SIGTRAP (5) again for a client that
// connects afterwards or after a reset.
TEST_F(GdbStubTest, ReportsTheLastStopUntilANewClientOrAReset) {
    EXPECT_EQ(stub.answer("?").payloads, std::vector<std::string>{"S05"});
    EXPECT_EQ(stub.stopped(Stop::Halted), "S02");
    EXPECT_EQ(stub.answer("?").payloads, std::vector<std::string>{"S02"});
    stub.client_left();
    stub.client_arrived();
    EXPECT_EQ(stub.answer("?").payloads, std::vector<std::string>{"S05"});

    EXPECT_EQ(stub.stopped(Stop::Halted), "S02");
    stub.answer("qRcmd,7265736574");  // "reset"
    EXPECT_EQ(stub.answer("?").payloads, std::vector<std::string>{"S05"});
}

TEST(GdbStubExit, TellsTheExitStatusInHex) {
    EXPECT_EQ(GdbStub::exited(1), "W01");
    EXPECT_EQ(GdbStub::exited(18), "W12");
}

TEST_F(GdbStubTest, ForgetsTheBreakpointsAndWatchpointsOfAClientThatLeaves) {
    const std::uint32_t main_at = at("main");
    ASSERT_EQ(stub.answer("Z0," + packet_hex(main_at) + ",2").payloads, std::vector<std::string>{"OK"});
    EXPECT_TRUE(board.cpu().has_breakpoint(main_at));
    for (std::uint32_t i = 0; i < 4; ++i)
        ASSERT_EQ(stub.answer("Z2," + packet_hex(map::kRamBase + 4 * i) + ",4").payloads, std::vector<std::string>{"OK"});

    stub.client_left();
    EXPECT_FALSE(board.cpu().has_breakpoint(main_at));
    // All four of the core's comparators are free again.
    for (std::uint32_t i = 0; i < 4; ++i)
        EXPECT_TRUE(board.add_watchpoint({map::kRamBase + 0x100 + 4 * i, 4, WatchKind::Access})) << i;
}

}  // namespace gdb_stub_test
}  // namespace vboard::cli
