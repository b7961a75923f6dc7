// Fuzz target: the GDB remote protocol's framing and data forms, on any bytes
// as what a client sends, cut into pieces at the first byte's value. The
// reader must take any stream; a packet's payload is then decoded every way
// the server decodes one, and each encoding must round-trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "vboard/gdb/gdb_protocol.h"

namespace gdb = vboard::cli::gdb;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void decode(std::string_view payload) {
    const auto binary = gdb::unescape_binary(payload);
    if (binary) check(gdb::unescape_binary(gdb::escape_binary(*binary)) == binary);
    const auto bytes = gdb::from_hex(payload);
    if (bytes) check(gdb::from_hex(gdb::to_hex(*bytes)) == bytes);
    const auto reg = gdb::parse_register_hex(payload);
    if (reg) check(gdb::parse_register_hex(gdb::register_hex(*reg)) == reg);
    // Addresses and lengths as the packets carry them: "m addr,length", "Z0,addr,kind".
    std::size_t start = 0;
    while (start <= payload.size()) {
        const std::size_t end = std::min(payload.find_first_of(",:;", start), payload.size());
        gdb::parse_number(payload.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = data[0] % 16 + 1;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    gdb::PacketReader reader;
    for (std::size_t at = 0; at < stream.size(); at += piece)
        for (const gdb::Incoming& in : reader.feed(stream.substr(at, piece)))
            if (in.kind == gdb::Incoming::Kind::Packet) decode(in.payload);

    // A framed payload without framing bytes comes back whole.
    const std::string_view payload = stream.substr(0, stream.find_first_of("$#}*\x03"));
    gdb::PacketReader fresh;
    const std::vector<gdb::Incoming> got = fresh.feed(gdb::frame(payload));
    check(got.size() == 1 && got[0] == gdb::Incoming{gdb::Incoming::Kind::Packet, std::string(payload)});
    return 0;
}
