// The framing of GDB's Remote Serial Protocol: packets "$payload#cc" with
// the payload's checksum in two hex digits, '+' and '-' to acknowledge them,
// the Ctrl-C byte that interrupts a running target, and the hex and escaped
// binary data inside packets.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vboard::cli::gdb {

inline constexpr char kInterrupt = '\x03';

// The sum of the payload's bytes, modulo 256.
std::uint8_t checksum(std::string_view payload);
// "$payload#cc".
std::string frame(std::string_view payload);

// Binary data in a packet: '#', '$', '}' and '*' go as '}' and the byte XOR
// 0x20. Unescaping fails on data that ends inside an escape.
std::string escape_binary(std::string_view data);
std::optional<std::string> unescape_binary(std::string_view data);

// Bytes as hex, two lower-case digits each, in memory order.
std::string to_hex(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);
// A 32-bit register: its four bytes in the target's (little-endian) order.
std::string register_hex(std::uint32_t value);
std::optional<std::uint32_t> parse_register_hex(std::string_view text);
// A number as addresses and lengths are written: hex, most significant
// digit first, at most eight digits.
std::optional<std::uint32_t> parse_number(std::string_view text);

// The largest payload either side sends, as the stub announces it to GDB
// (qSupported's PacketSize): a longer one from the client is dropped.
inline constexpr std::size_t kMaxPacketSize = 0x4000;

// What the client sent, taken apart.
struct Incoming {
    enum class Kind { Packet, BadChecksum, Interrupt, Ack, Nack };
    Kind kind;
    std::string payload{};  // Packet: as sent, binary escapes and all
    bool operator==(const Incoming&) const = default;
};

// Takes the client's bytes as they arrive, in pieces of any size.
class PacketReader {
public:
    // What `bytes` complete; a packet cut short waits for the rest. Bytes
    // outside packets other than '+', '-' and Ctrl-C are line noise, skipped.
    // A packet longer than kMaxPacketSize is dropped as it comes, so that
    // what is held stays within that, and told as a bad checksum: the
    // client hears '-'.
    std::vector<Incoming> feed(std::string_view bytes);
    // The bytes of a packet held, waiting for its end.
    std::size_t held() const { return payload_.size(); }

private:
    enum class State { Between, Payload, Overlong, Checksum } state_ = State::Between;
    std::string payload_;
    std::string checksum_;
    bool overlong_ = false;  // the packet whose checksum comes was dropped
};

}  // namespace vboard::cli::gdb
