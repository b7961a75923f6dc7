/*
 * Compares the text trace_line returns for hand-built board events with the JSON line expected for
 * each. The builders go back to event(), which sets kind and time, and fill in the fields their
 * kind needs; the rest keep BoardEvent's defaults. A table pairs events with lines, and one
 * parameterized test runs over it. The comparison is of characters, not parsed JSON, so key order
 * and number format count too.
 */
#include "vboard/outputs/trace.h"

#include <gtest/gtest.h>

#include "test_name.h"

namespace vboard::cli {
namespace trace_test {

BoardEvent event(BoardEvent::Kind kind, std::uint64_t t_ns) {
    BoardEvent e;
    e.kind = kind;
    e.t_ns = t_ns;
    return e;
}

BoardEvent reset(std::uint64_t t_ns, ResetCause cause) {
    BoardEvent e = event(BoardEvent::Kind::Reset, t_ns);
    e.cause = cause;
    return e;
}
BoardEvent uart(std::uint64_t t_ns, unsigned port, std::uint8_t byte) {
    BoardEvent e = event(BoardEvent::Kind::Uart, t_ns);
    e.port = port;
    e.byte = byte;
    return e;
}
BoardEvent led(std::uint64_t t_ns, unsigned n, bool on) {
    BoardEvent e = event(BoardEvent::Kind::Led, t_ns);
    e.led = n;
    e.on = on;
    return e;
}
// The on state follows from the duty: 0.25 gives on true, 0.0 gives on false. The duty is set even
// at 0, so the line still ends with "duty":0.0, while a plain led() event has no duty key.
BoardEvent pwm_led(std::uint64_t t_ns, unsigned n, double duty) {
    BoardEvent e = led(t_ns, n, duty > 0);
    e.duty = duty;
    return e;
}
BoardEvent key(std::uint64_t t_ns, bool down) {
    BoardEvent e = event(BoardEvent::Kind::Key, t_ns);
    e.down = down;
    return e;
}
// An empty mv is written as JSON null; the key is not left out.
BoardEvent dac(std::uint64_t t_ns, std::optional<double> mv) {
    BoardEvent e = event(BoardEvent::Kind::Dac, t_ns);
    e.mv = mv;
    return e;
}
BoardEvent adc(std::uint64_t t_ns, double volts) {
    BoardEvent e = event(BoardEvent::Kind::Adc, t_ns);
    e.volts = volts;
    return e;
}
// Detail, bits, function and handler are fixed, so the cases differ only in time, kind and pc. No
// address is set, and the expected lines have no address key.
BoardEvent fault(std::uint64_t t_ns, std::string kind, std::uint32_t pc) {
    BoardEvent e = event(BoardEvent::Kind::Fault, t_ns);
    e.fault.kind = std::move(kind);
    e.fault.pc = pc;
    e.fault.detail = "undefined instruction";
    e.fault.bits = {"UNDEFINSTR", "FORCED"};
    e.function = "main+0x4";
    e.handler = "HardFault_Handler";
    return e;
}
// Unlike fault(), this report carries an address, written in decimal between function and handler:
// 0x3000'0000 becomes 805306368.
BoardEvent bus_fault_lockup(std::uint64_t t_ns) {
    BoardEvent e = event(BoardEvent::Kind::Fault, t_ns);
    e.fault = FaultReport{"busfault", 8, "read", {"PRECISERR", "BFARVALID"}, 0x3000'0000u};
    e.function = "HardFault_Handler+0x4";
    e.handler = "lockup";
    return e;
}

struct TraceCase {
    BoardEvent event;
    const char* line;
};

class TraceLine : public ::testing::TestWithParam<TraceCase> {};

TEST_P(TraceLine, IsOneJsonObject) { EXPECT_EQ(trace_line(GetParam().event), GetParam().line); }

// Several values probe the edges of the format. UINT64_MAX must keep all 20 digits, which a double
// could not hold; byte 0xFE is the number 254; pc 0x1a4 is 420; quotes and the newline in a fault
// kind come out escaped. In the raw strings a backslash stands for itself.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, TraceLine,
    ::testing::Values(
        TraceCase{uart(12345, 0, 42), R"({"t_ns":12345,"event":"uart","port":0,"byte":42})"},
        TraceCase{uart(1, 1, 0xFE), R"({"t_ns":1,"event":"uart","port":1,"byte":254})"},
        TraceCase{led(20, 8, true), R"({"t_ns":20,"event":"led","led":8,"on":true})"},
        TraceCase{pwm_led(25, 4, 0.25), R"({"t_ns":25,"event":"led","led":4,"on":true,"duty":0.25})"},
        TraceCase{pwm_led(26, 5, 0.0), R"({"t_ns":26,"event":"led","led":5,"on":false,"duty":0.0})"},
        TraceCase{key(30, false), R"({"t_ns":30,"event":"key","down":false})"},
        TraceCase{dac(40, 1650.390625), R"({"t_ns":40,"event":"dac","mv":1650.390625})"},
        TraceCase{dac(50, 0.1), R"({"t_ns":50,"event":"dac","mv":0.1})"},
        TraceCase{dac(60, std::nullopt), R"({"t_ns":60,"event":"dac","mv":null})"},
        TraceCase{adc(65, 1.25), R"({"t_ns":65,"event":"adc","volts":1.25})"},
        TraceCase{event(BoardEvent::Kind::Reset, 70), R"({"t_ns":70,"event":"reset","cause":"external"})"},
        TraceCase{reset(71, ResetCause::SystemRequest), R"({"t_ns":71,"event":"reset","cause":"sysresetreq"})"},
        TraceCase{reset(72, ResetCause::Watchdog), R"({"t_ns":72,"event":"reset","cause":"watchdog"})"},
        TraceCase{fault(UINT64_MAX, "usagefault", 0x1a4),
                  R"({"t_ns":18446744073709551615,"event":"fault","kind":"usagefault","bits":["UNDEFINSTR","FORCED"],)"
                  R"("pc":420,"function":"main+0x4","handler":"HardFault_Handler","detail":"undefined instruction"})"},
        TraceCase{bus_fault_lockup(5),
                  R"({"t_ns":5,"event":"fault","kind":"busfault","bits":["PRECISERR","BFARVALID"],"pc":8,)"
                  R"("function":"HardFault_Handler+0x4","address":805306368,"handler":"lockup","detail":"read"})"},
        TraceCase{fault(0, "odd \"kind\"\n", 0),
                  R"({"t_ns":0,"event":"fault","kind":"odd \"kind\"\n","bits":["UNDEFINSTR","FORCED"],"pc":0,)"
                  R"("function":"main+0x4","handler":"HardFault_Handler","detail":"undefined instruction"})"}),
    // The event's kind and fields, then its time: "uart_port_0_byte_42_at_12345".
    [](const auto& info) {
        std::string fields = info.param.line;
        // 9 is the length of "event":" with its quotes, so the cut drops t_ns and the name starts
        // at the kind. The time is put back at the end.
        fields = fields.substr(fields.find("\"event\":\"") + 9);
        return vboard::testing::test_name(fields) + "_at_" + std::to_string(info.param.event.t_ns);
    });

}  // namespace trace_test
}  // namespace vboard::cli
