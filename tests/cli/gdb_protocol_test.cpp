// The Remote Serial Protocol's framing, checksums, acknowledgements, hex and
// binary escapes, taken apart from any socket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vboard/gdb/gdb_protocol.h"

namespace vboard::cli::gdb {

// Found by the type's namespace, so outside the unnamed one.
void PrintTo(const Incoming& e, std::ostream* os) {
    // The enumerator's value picks the name, so these must stand in the numeric order of
    // Incoming::Kind; a kind added there without a name here would read past the array.
    constexpr const char* kNames[] = {"Packet", "BadChecksum", "Interrupt", "Ack", "Nack"};
    *os << kNames[static_cast<int>(e.kind)];
    if (e.kind == Incoming::Kind::Packet) *os << " \"" << e.payload << '"';
}

namespace gdb_protocol_test {

using Kind = Incoming::Kind;

TEST(Frame, CarriesTheChecksumOfThePayload) {
    // Sums as GDB computes them.
    EXPECT_EQ(frame("OK"), "$OK#9a");
    EXPECT_EQ(frame(""), "$#00");
    EXPECT_EQ(frame("S05"), "$S05#b8");
    EXPECT_EQ(frame("g"), "$g#67");
    // The sum is kept modulo 256: 300 * 0xff is 76500, which leaves 212, or 0xd4.
    EXPECT_EQ(checksum(std::string(300, '\xff')), static_cast<std::uint8_t>(300 * 0xff));
}

// Acknowledgements, a Ctrl-C, line noise, a packet with a bad checksum and
// two good ones: binary data holding a Ctrl-C byte, and an upper-case
// checksum.
const std::string kStream = std::string("+") + "\x03" + "junk" + "$m0,4#fe" + "$g#68" + "-" + "$X10,1:\x03#53" +
                            "$qC#B4";

// The line noise gives no event. The two bad ones are m0,4, whose bytes sum to 0xfd and not fe,
// and g, which is 0x67 and not 68. The 0x03 inside the X packet stays payload and is no Interrupt.
const std::vector<Incoming> kEvents = {{Kind::Ack},
                                       {Kind::Interrupt},
                                       {Kind::BadChecksum},
                                       {Kind::BadChecksum},
                                       {Kind::Nack},
                                       {Kind::Packet, "X10,1:\x03"},
                                       {Kind::Packet, "qC"}};

TEST(PacketReader, TakesAcksInterruptsAndPacketsApart) {
    PacketReader reader;
    EXPECT_EQ(reader.feed(kStream), kEvents);
}

TEST(PacketReader, GivesTheSameWhereverTheBytesAreSplit) {
    // At 0 and at the full size one of the two feeds is empty. Between them the cut falls inside
    // payloads and between a # and its two digits, so the reader must carry its state from one
    // feed to the next.
    for (std::size_t split = 0; split <= kStream.size(); ++split) {
        PacketReader reader;
        std::vector<Incoming> events = reader.feed(kStream.substr(0, split));
        const std::vector<Incoming> rest = reader.feed(kStream.substr(split));
        events.insert(events.end(), rest.begin(), rest.end());
        EXPECT_EQ(events, kEvents) << "split at " << split;
    }
    PacketReader one_by_one;
    std::vector<Incoming> events;
    for (const char c : kStream) {
        const std::vector<Incoming> more = one_by_one.feed(std::string_view(&c, 1));
        events.insert(events.end(), more.begin(), more.end());
    }
    EXPECT_EQ(events, kEvents);
}

TEST(PacketReader, ChecksumsTheRealPayload) {
    // "m0,4" sums to 0xfd; the stream above sent fe.
    PacketReader reader;
    EXPECT_EQ(reader.feed(frame("m0,4")), (std::vector<Incoming>{{Kind::Packet, "m0,4"}}));
    EXPECT_EQ(reader.feed("$m0,4#fd$m0,4#fD"),
              (std::vector<Incoming>{{Kind::Packet, "m0,4"}, {Kind::Packet, "m0,4"}}));
}

TEST(PacketReader, StartsOverAtADollarInsideAPacket) {
    PacketReader reader;
    // The second $ drops the unfinished "m0," without an event, and the sum starts again: 0x67 is
    // the g alone.
    EXPECT_EQ(reader.feed("$m0,$g#67"), (std::vector<Incoming>{{Kind::Packet, "g"}}));
}

TEST(PacketReader, DropsAPacketLongerThanThePacketSizeItAnnounces) {
    // qSupported says PacketSize=4000: 0x4000 bytes of payload at most.
    PacketReader reader;
    const std::string largest(0x4000, 'a');
    EXPECT_EQ(reader.feed(frame(largest)), (std::vector<Incoming>{{Kind::Packet, largest}}));
    // One byte more is a bad packet, and 64 MiB of one is never held.
    EXPECT_EQ(reader.feed(frame(largest + "a")), (std::vector<Incoming>{{Kind::BadChecksum}}));
    reader.feed("$");
    for (int i = 0; i < 1024; ++i) reader.feed(std::string(64 * 1024, 'b'));
    EXPECT_LE(reader.held(), 0x4000u);
    // The right checksum of this payload is 00, since 0x62 times 2^26 bytes is a multiple of 256,
    // so the length alone makes it bad. The # still ends it, and the next packet is read as usual.
    EXPECT_EQ(reader.feed("#00$g#67"), (std::vector<Incoming>{{Kind::BadChecksum}, {Kind::Packet, "g"}}));
}

TEST(BinaryData, EscapesWhatWouldEndOrStartAPacket) {
    // An escaped byte is sent as } and then the byte xor 0x20: # is 0x23 and becomes 0x03, } is
    // 0x7d and becomes ]. The literals are split because \x03b would be read as one longer hex
    // escape.
    EXPECT_EQ(escape_binary("a#b$c}d*e"), "a}\x03" "b}\x04" "c}]d}\x0a" "e");
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::string escaped = escape_binary(all);
    EXPECT_EQ(escaped.find_first_of("#$*"), std::string::npos);
    EXPECT_EQ(unescape_binary(escaped), all);
    // A } at the very end has no byte after it to restore.
    EXPECT_EQ(unescape_binary("ab}"), std::nullopt);
}

TEST(Hex, IsTwoDigitsABytesInMemoryOrder) {
    const std::vector<std::uint8_t> bytes{0x00, 0x7f, 0x80, 0xab, 0xff};
    EXPECT_EQ(to_hex(bytes), "007f80abff");
    EXPECT_EQ(from_hex("007f80abff"), bytes);
    EXPECT_EQ(from_hex("007F80ABFF"), bytes);
    EXPECT_EQ(from_hex(""), std::vector<std::uint8_t>{});
    EXPECT_EQ(from_hex("abc"), std::nullopt);
    EXPECT_EQ(from_hex("0g"), std::nullopt);
}

TEST(Hex, RegistersAreLittleEndian) {
    EXPECT_EQ(register_hex(0x12345678), "78563412");
    EXPECT_EQ(register_hex(0xFFFFFFFE), "feffffff");
    EXPECT_EQ(parse_register_hex("78563412"), 0x12345678u);
    EXPECT_EQ(parse_register_hex("feffffff"), 0xFFFFFFFEu);
    // A register is exactly eight digits: three bytes or five are refused, not padded or cut.
    EXPECT_EQ(parse_register_hex("785634"), std::nullopt);
    EXPECT_EQ(parse_register_hex("7856341200"), std::nullopt);
}

TEST(Number, IsHexMostSignificantFirst) {
    EXPECT_EQ(parse_number("0"), 0u);
    EXPECT_EQ(parse_number("8000"), 0x8000u);
    EXPECT_EQ(parse_number("2009C038"), 0x2009C038u);
    EXPECT_EQ(parse_number("ffffffff"), 0xFFFFFFFFu);
    EXPECT_EQ(parse_number(""), std::nullopt);
    // Nine digits, 2^32: one more than 32 bits hold, and refused instead of wrapping to 0.
    EXPECT_EQ(parse_number("100000000"), std::nullopt);
    EXPECT_EQ(parse_number("-1"), std::nullopt);
}

}  // namespace gdb_protocol_test
}  // namespace vboard::cli::gdb
