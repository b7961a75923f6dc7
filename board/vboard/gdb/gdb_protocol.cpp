/*
 * Turns payloads into framed packets and the client's byte stream back into payloads, with the
 * conversions for the hex and binary data they carry. The free functions keep no state, and the
 * decoders return nullopt for malformed text instead of a partial result. PacketReader::feed() is
 * a state machine whose state, payload and checksum digits outlive the call, so a packet may be
 * split at any byte. Its checksum covers the bytes as sent, so unescaping has to come after it.
 */
#include "vboard/gdb/gdb_protocol.h"

#include <utility>

namespace vboard::cli::gdb {

namespace {

constexpr char kDigits[] = "0123456789abcdef";
constexpr char kEscape = '}';

std::optional<unsigned> digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

void append_hex(std::string& out, std::uint8_t byte) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0xF]);
}

}  // namespace

std::uint8_t checksum(std::string_view payload) {
    std::uint8_t sum = 0;
    for (const char c : payload) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    return sum;
}

// The payload goes in as it is, so binary data must have been through escape_binary() first: a
// bare '#' would end the packet early. "OK" sums to 0x4f + 0x4b = 0x9a and becomes "$OK#9a".
std::string frame(std::string_view payload) {
    std::string out;
    out.reserve(payload.size() + 4);
    out.push_back('$');
    out.append(payload);
    out.push_back('#');
    append_hex(out, checksum(payload));
    return out;
}

std::string escape_binary(std::string_view data) {
    std::string out;
    out.reserve(data.size());
    for (const char c : data) {
        // '*' is escaped too because in a reply it marks run-length encoding. '#' (0x23) goes out
        // as '}' and 0x03.
        if (c == '#' || c == '$' || c == kEscape || c == '*') {
            out.push_back(kEscape);
            out.push_back(static_cast<char>(c ^ 0x20));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::optional<std::string> unescape_binary(std::string_view data) {
    std::string out;
    out.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] != kEscape) {
            out.push_back(data[i]);
            continue;
        }
        if (++i == data.size()) return std::nullopt;
        out.push_back(static_cast<char>(data[i] ^ 0x20));
    }
    return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) append_hex(out, b);
    return out;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
    // Empty text passes and gives an empty vector, not nullopt.
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto high = digit_value(text[i]), low = digit_value(text[i + 1]);
        if (!high || !low) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
    }
    return bytes;
}

std::string register_hex(std::uint32_t value) {
    const std::uint8_t bytes[] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                  static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return to_hex(bytes);
}

std::optional<std::uint32_t> parse_register_hex(std::string_view text) {
    if (text.size() != 8) return std::nullopt;
    const auto bytes = from_hex(text);
    if (!bytes) return std::nullopt;
    // "78563412" gives 0x12345678. The top byte is widened to unsigned first, as a byte of 0x80 or
    // more shifted by 24 would not fit in int.
    return (*bytes)[0] | (*bytes)[1] << 8 | (*bytes)[2] << 16 | std::uint32_t{(*bytes)[3]} << 24;
}

std::optional<std::uint32_t> parse_number(std::string_view text) {
    // Eight digits fill 32 bits exactly, so the shifts below lose nothing: "1f4" goes 0x1, 0x1f,
    // 0x1f4.
    if (text.empty() || text.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        const auto d = digit_value(c);
        if (!d) return std::nullopt;
        value = value << 4 | *d;
    }
    return value;
}

std::vector<Incoming> PacketReader::feed(std::string_view bytes) {
    std::vector<Incoming> out;
    for (const char c : bytes) {
        switch (state_) {
        case State::Between:
            if (c == '$') {
                payload_.clear();
                state_ = State::Payload;
            } else if (c == '+') {
                out.push_back({Incoming::Kind::Ack});
            } else if (c == '-') {
                out.push_back({Incoming::Kind::Nack});
            } else if (c == kInterrupt) {
                out.push_back({Incoming::Kind::Interrupt});
            }
            break;
        case State::Payload:
            if (c == '#') {
                checksum_.clear();
                state_ = State::Checksum;
            } else if (c == '$') {
                // A '$' inside data travels escaped, so a bare one can only begin a packet.
                payload_.clear();  // a packet cut off by a new one: start over
            } else if (payload_.size() == kMaxPacketSize) {
                payload_.clear();
                payload_.shrink_to_fit();
                state_ = State::Overlong;
            } else {
                payload_.push_back(c);
            }
            break;
        case State::Overlong:
            if (c == '$') {
                // payload_ is already empty here, cleared when the packet was found too long.
                state_ = State::Payload;
            } else if (c == '#') {
                checksum_.clear();
                state_ = State::Checksum;
                // Without the flag, the emptied payload sums to 0 and a dropped packet ending in
                // "00" would pass as a valid empty one.
                overlong_ = true;
            }
            break;
        case State::Checksum: {
            checksum_.push_back(c);
            if (checksum_.size() < 2) break;
            state_ = State::Between;
            const auto sent = parse_number(checksum_);
            // The exchange stands first so that it runs for each packet and clears the flag for
            // the next one.
            if (!std::exchange(overlong_, false) && sent && *sent == checksum(payload_))
                out.push_back({Incoming::Kind::Packet, std::move(payload_)});
            else
                out.push_back({Incoming::Kind::BadChecksum});
            // A moved-from string has unspecified contents; clearing it brings held() back to 0.
            payload_.clear();
            break;
        }
        }
    }
    return out;
}

}  // namespace vboard::cli::gdb
