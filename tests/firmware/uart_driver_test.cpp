// The UART driver of the firmware, called on the board once start-up is done:
// what goes out on which line, at which rate, and which registers it touches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "access_log.h"
#include "firmware_board.h"

namespace vboard::testing {
namespace uart_driver_test {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Eq;

constexpr std::uint32_t kScratch = 0x2007'C000;  // AHB SRAM: the firmware keeps nothing there
// Ample for the longest send here: 20 bytes at 37,760 core cycles each (divisor 59) take about
// 755,000, and three at divisor 257 about 493,000. A driver that waits forever uses this up and
// fails in call() instead of hanging the test.
constexpr Cycles kBudget = 4'000'000;

// UART registers by offset, with the divisor latch open (LCR bit 7) or closed.
constexpr std::uint32_t kDll = 0x00, kDlm = 0x04, kFcr = 0x08, kLcr = 0x0C;

// One 8N1 character at a divisor, in core cycles: 10 bits of 16 peripheral
// clocks of 4 core cycles each.
constexpr Cycles CharCycles(std::uint32_t divisor) { return 10 * 16 * 4 * Cycles{divisor}; }

// Runs single driver functions on a booted board. A test puts its bytes in scratch RAM, notes the
// capture's size as a mark, makes the call, settles, and then checks the bytes, ports and gaps
// captured since the mark. The mark has to be taken before the call and the capture read after
// settle(), or bytes are missed.
class FirmwareUartDriver : public FirmwareBoard {
protected:
    void SetUp() override {
        FirmwareBoard::SetUp();
        boot();
        // Drops the register accesses of start-up, so that the log holds only what a test's own
        // calls do.
        log.clear();
    }

    // An ASSERT in a helper leaves only the helper: after a failed write the test is marked failed
    // but still runs on.
    void put(const std::vector<std::uint8_t>& bytes) {
        ASSERT_TRUE(board.cpu().write_memory(kScratch, bytes.data(), bytes.size()));
    }

    // Uses EXPECT because ASSERT needs a function that returns void. The result therefore comes
    // back even when the call failed, and its value means something only if `ok` is set.
    CallResult call(std::string_view function, std::vector<std::uint32_t> args) {
        const CallResult r = board.call(function, std::move(args), kBudget);
        EXPECT_TRUE(r.ok) << function << ": " << r.error;
        return r;
    }

    // Lets the last bytes of a send leave the pin: a send returns with up to
    // two of them still in the transmitter.
    void settle(Cycles char_cycles = kCharCycles) {
        // Two characters for what may still be in the transmitter and one to spare. Bytes sent at
        // another divisor need that divisor's character time here.
        ASSERT_EQ(board.run_until(board.clock().now() + 3 * char_cycles), Stop::Limit);
    }

    // What reached either line since `mark` (an index into the capture).
    std::vector<SerialByte> since(std::size_t mark) const {
        // `mark` must not exceed the capture's present size. The result is a copy, so later
        // traffic does not change it.
        return {board.serial().begin() + static_cast<std::ptrdiff_t>(mark), board.serial().end()};
    }

    static std::vector<std::uint8_t> bytes_of(const std::vector<SerialByte>& line) {
        std::vector<std::uint8_t> out;
        for (const SerialByte& b : line) out.push_back(b.byte);
        return out;
    }

    // Measured from start to start, so a gap equals one character time only if the line never
    // idles between two bytes. A capture of one byte or none gives no gaps, which Each() accepts.
    static std::vector<Cycles> gaps_of(const std::vector<SerialByte>& line) {
        std::vector<Cycles> out;
        for (std::size_t i = 1; i < line.size(); ++i)
            out.push_back(line[i].start - line[i - 1].start);
        return out;
    }

    static std::vector<unsigned> ports_of(const std::vector<SerialByte>& line) {
        std::vector<unsigned> out;
        for (const SerialByte& b : line) out.push_back(b.port);
        return out;
    }

    // Built after the base class that holds the board, and destroyed before it.
    AccessLog log{board};
};

TEST_F(FirmwareUartDriver, CallsThatSendNothingTouchNoRegister) {
    put({0});  // an empty text
    struct Quiet {
        const char* what;
        const char* function;
        std::vector<std::uint32_t> args;
    };
    const Quiet calls[] = {
        {"UARTSend of 0 bytes on UART0", "UARTSend", {0, kScratch, 0}},
        {"UARTSend of 0 bytes on UART1", "UARTSend", {1, kScratch, 0}},
        {"UART0_SendString of an empty text", "UART0_SendString", {kScratch}},
        {"UARTInit of port 2", "UARTInit", {2, 19200}},
        {"UARTInit of port 7", "UARTInit", {7, 19200}},
        {"UARTInit of port 0xFFFFFFFF", "UARTInit", {0xFFFF'FFFF, 19200}},
        {"UARTInit of UART0 at 0 baud", "UARTInit", {0, 0}},
        {"UARTInit of UART1 at 0 baud", "UARTInit", {1, 0}},
    };
    for (const Quiet& c : calls) {
        SCOPED_TRACE(c.what);
        log.clear();
        const std::size_t mark = board.serial().size();
        call(c.function, c.args);
        // The streamed message is evaluated only when the check fails, so front() is never called
        // on an empty log.
        EXPECT_TRUE(log.all().empty()) << log.all().size() << " accesses, the first at 0x"
                                       << std::hex << log.all().front().address;
        settle();
        EXPECT_EQ(board.serial().size(), mark);
    }

    // UART0 still runs as start-up left it.
    put({'o', 'k'});
    // One gap of the usual length shows that the refused UARTInit calls left the divisor alone.
    const std::size_t mark = board.serial().size();
    call("UARTSend", {0, kScratch, 2});
    settle();
    const auto line = since(mark);
    EXPECT_THAT(bytes_of(line), ElementsAre('o', 'k'));
    EXPECT_THAT(gaps_of(line), ElementsAre(kCharCycles));
}

TEST_F(FirmwareUartDriver, SendPutsEveryByteOnTheLineZeroBytesIncluded) {
    std::vector<std::uint8_t> longer_than_the_fifo(20);
    // The values 0 to 19 start with a zero byte and outnumber the 16 places of the transmit FIFO,
    // so the driver has to wait for room without leaving a pause on the line.
    std::iota(longer_than_the_fifo.begin(), longer_than_the_fifo.end(), 0);
    const std::vector<std::vector<std::uint8_t>> buffers = {
        {0x41, 0x00, 0x42, 0x00}, {0x00}, longer_than_the_fifo};
    for (const auto& buffer : buffers) {
        SCOPED_TRACE(::testing::Message() << buffer.size() << " bytes");
        put(buffer);
        const std::size_t mark = board.serial().size();
        call("UARTSend", {0, kScratch, static_cast<std::uint32_t>(buffer.size())});
        settle();
        const auto line = since(mark);
        EXPECT_THAT(bytes_of(line), ElementsAreArray(buffer));
        EXPECT_THAT(ports_of(line), Each(0u));
        EXPECT_THAT(gaps_of(line), Each(Eq(kCharCycles)));
    }
}

TEST_F(FirmwareUartDriver, SendStringSendsTheTextWithoutItsZero) {
    // The explicit lengths keep the zeros inside the strings, so they reach scratch RAM. In the
    // second text "CD" lies behind the first zero and must not go out.
    const std::pair<std::string, std::string> texts[] = {
        {std::string("Led 1 On!\r\n\0", 12), "Led 1 On!\r\n"},
        {std::string("AB\0CD\0", 6), "AB"},
    };
    for (const auto& [text, expected] : texts) {
        SCOPED_TRACE(expected);
        put({text.begin(), text.end()});
        const std::size_t mark = board.serial().size();
        call("UART0_SendString", {kScratch});
        settle();
        const auto line = since(mark);
        const auto bytes = bytes_of(line);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
        EXPECT_THAT(ports_of(line), Each(0u));
    }
}

TEST_F(FirmwareUartDriver, SendByteSendsTheLowByteAndReturnsIt) {
    // The returned value is compared at full width: 0xFFFFFF80 has to give 0x80, neither
    // sign-extended nor unchanged. 0x100 shows that a zero low byte is still sent.
    const std::pair<std::uint32_t, std::uint8_t> cases[] = {
        {0x141, 0x41}, {0xFFFF'FF80, 0x80}, {0x100, 0x00}};
    for (const auto& [argument, byte] : cases) {
        SCOPED_TRACE(::testing::Message() << "UART0_SendByte(0x" << std::hex << argument << ")");
        const std::size_t mark = board.serial().size();
        const CallResult r = call("UART0_SendByte", {argument});
        settle();
        EXPECT_EQ(r.value, byte);
        const auto line = since(mark);
        EXPECT_THAT(bytes_of(line), ElementsAre(byte));
        EXPECT_THAT(ports_of(line), ElementsAre(0u));
    }
}

// Fdiv = (72 MHz >> 6) / baudrate; DLM takes Fdiv >> 8, DLL the low byte of Fdiv + 1.
TEST_F(FirmwareUartDriver, DivisorLatchTakesFdivPlusOneInItsLowByte) {
    struct Divisor {
        std::uint32_t baudrate;
        std::uint32_t fdiv;
        std::uint8_t dlm, dll;
    };
    // 72 MHz >> 6 is 1,125,000. Divided by 2201 that truncates to 511: DLM is 511 >> 8 = 1 and DLL
    // is 512 & 0xFF = 0, so the divisor in effect is 256, not 512. At 4394 baud Fdiv is 256 and
    // the divisor 257.
    for (const Divisor d : {Divisor{19200, 58, 0, 59}, Divisor{4394, 256, 1, 1},
                            Divisor{2201, 511, 1, 0},        // the + 1 wraps in the low byte alone
                            Divisor{2'000'000, 0, 0, 1}}) {  // above 72 MHz / 64: PCLK / 16
        SCOPED_TRACE(::testing::Message() << d.baudrate << " baud, Fdiv " << d.fdiv);
        log.clear();
        call("UARTInit", {0, d.baudrate});
        std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;  // offset, value
        // Read before anything is sent: the transmit register shares offset 0 with DLL, so sent
        // bytes would show up as further writes there.
        for (const BusAccess& a : log.writes_within(kUart0Base, kUartWindow))
            writes.emplace_back(a.address - kUart0Base, a.value);
        using W = std::pair<std::uint32_t, std::uint32_t>;
        // The order matters: LCR 0x83 opens the latch before the divisor is written, and 0x03
        // closes it so that offset 0 takes data again.
        EXPECT_THAT(writes, ElementsAre(W{kLcr, 0x83}, W{kDlm, d.dlm}, W{kDll, d.dll},
                                        W{kLcr, 0x03}, W{kFcr, 0x07}));

        // The line runs at PCLK / (16 x (256 x DLM + DLL)).
        const Cycles char_cycles = CharCycles(256u * d.dlm + d.dll);
        put({'a', 'b', 'c'});
        const std::size_t mark = board.serial().size();
        call("UARTSend", {0, kScratch, 3});
        // At divisor 257 a character lasts 164,480 cycles, longer than the whole default wait of
        // 113,280. The bytes must be out before the next case, whose UARTInit changes the rate and
        // clears the FIFOs.
        settle(char_cycles);
        const auto line = since(mark);
        EXPECT_THAT(bytes_of(line), ElementsAre('a', 'b', 'c'));
        EXPECT_THAT(gaps_of(line), ElementsAre(char_cycles, char_cycles));
    }
}

TEST_F(FirmwareUartDriver, EveryPortButZeroSendsOnUart1) {
    // Gives UART1 divisor 59, which the gaps below rely on. UARTInit has to be called with 1,
    // since it ignores ports 2 and 7 although UARTSend takes them as UART1.
    call("UARTInit", {1, 19200});
    for (const std::uint32_t port : {1u, 2u, 7u, 0x8000'0000u}) {
        SCOPED_TRACE(::testing::Message() << "port " << port);
        // The second byte tells the cases apart. For 0x80000000 it is the low byte, 0, so that
        // case sends 'P' and two zeros.
        put({'P', static_cast<std::uint8_t>(port), 0x00});
        const std::size_t mark = board.serial().size();
        call("UARTSend", {port, kScratch, 3});
        settle();
        const auto line = since(mark);
        EXPECT_THAT(bytes_of(line), ElementsAre('P', static_cast<std::uint8_t>(port), 0x00));
        EXPECT_THAT(ports_of(line), Each(1u));
        EXPECT_THAT(gaps_of(line), Each(Eq(kCharCycles)));
    }
}

}  // namespace uart_driver_test
}  // namespace vboard::testing
