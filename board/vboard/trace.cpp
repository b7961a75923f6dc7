/*
 * Formats one board event as a JSON object on a single line, without a line end, which is left to
 * the caller. The time and the event's name come first, then the fields of that kind alone.
 */
#include "vboard/trace.h"

#include <charconv>
#include <cstdio>

namespace vboard::cli {

namespace {

std::string json_string(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The shortest text that reads back as the same double.
std::string json_number(double v) {
    char buf[32];
    const auto result = std::to_chars(buf, buf + sizeof buf, v);
    // to_chars writes no terminating zero, so the text ends at result.ptr.
    return std::string(buf, result.ptr);
}

const char* json_bool(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string trace_line(const BoardEvent& e) {
    std::string line = "{\"t_ns\":" + std::to_string(e.t_ns) + ",\"event\":";
    switch (e.kind) {
    case BoardEvent::Kind::Uart:
        // The byte goes out as a number, 65 for 'A'.
        line += "\"uart\",\"port\":" + std::to_string(e.port) + ",\"byte\":" + std::to_string(e.byte);
        break;
    case BoardEvent::Kind::Led:
        line += "\"led\",\"led\":" + std::to_string(e.led) + ",\"on\":" + json_bool(e.on);
        break;
    case BoardEvent::Kind::Key:
        line += std::string("\"key\",\"down\":") + json_bool(e.down);
        break;
    case BoardEvent::Kind::Dac:
        // Without a value the field stays, as null.
        line += "\"dac\",\"mv\":" + (e.mv ? json_number(*e.mv) : std::string("null"));
        break;
    case BoardEvent::Kind::Fault:
        line += "\"fault\",\"kind\":" + json_string(e.fault_kind) + ",\"pc\":" + std::to_string(e.pc);
        break;
    }
    return line + "}";
}

}  // namespace vboard::cli
