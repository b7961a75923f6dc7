/*
 * Turns a board event into a JSON object, and that object into one line of text. event_json
 * chooses the keys by the event's kind and trace_line serialises what it returns, so the two share
 * one schema. The ordered JSON type keeps keys as they were inserted, so the order of the
 * assignments is the order in the output.
 */
#include "vboard/outputs/trace.h"

namespace vboard::cli {

const char* reset_cause_name(ResetCause cause) {
    switch (cause) {
    case ResetCause::SystemRequest: return "sysresetreq";
    case ResetCause::Watchdog: return "watchdog";
    case ResetCause::External: break;
    }
    // External leaves the switch to end here, as would a value outside the enumeration, so the
    // result is never null.
    return "external";
}

nlohmann::ordered_json event_json(const BoardEvent& e) {
    nlohmann::ordered_json j;
    j["t_ns"] = e.t_ns;
    switch (e.kind) {
    case BoardEvent::Kind::Uart:
        j["event"] = "uart";
        j["port"] = e.port;
        j["byte"] = e.byte;
        break;
    case BoardEvent::Kind::Led:
        j["event"] = "led";
        j["led"] = e.led;
        j["on"] = e.on;
        if (e.duty) j["duty"] = *e.duty;
        break;
    case BoardEvent::Kind::Key:
        j["event"] = "key";
        j["down"] = e.down;
        break;
    case BoardEvent::Kind::Dac:
        j["event"] = "dac";
        // Without a voltage the key stays, with an explicit null, unlike the optional keys, which
        // are left out.
        j["mv"] = e.mv ? nlohmann::ordered_json(*e.mv) : nlohmann::ordered_json(nullptr);
        break;
    case BoardEvent::Kind::Adc:
        j["event"] = "adc";
        j["volts"] = e.volts;
        break;
    case BoardEvent::Kind::Reset:
        j["event"] = "reset";
        j["cause"] = reset_cause_name(e.cause);
        break;
    case BoardEvent::Kind::Fault:
        j["event"] = "fault";
        j["kind"] = e.fault.kind;
        j["bits"] = e.fault.bits;
        j["pc"] = e.fault.pc;
        j["function"] = e.function;
        if (e.fault.address) j["address"] = *e.fault.address;
        j["handler"] = e.handler;
        j["detail"] = e.fault.detail;
        if (e.fault.from) j["from"] = *e.fault.from;
        if (e.fault.process_stack) j["psp"] = e.fault.sp;
        break;
    case BoardEvent::Kind::Exception:
        j["event"] = e.entry ? "exception-entry" : "exception-return";
        j["exception"] = e.exception;
        j["exc_return"] = e.exc_return;
        // The same pc field is named by direction; a tail-chained return gets neither key.
        if (e.entry) j["return_address"] = e.pc;
        else if (!e.tail_chained) j["to"] = e.pc;
        j["tail_chained"] = e.tail_chained;
        break;
    case BoardEvent::Kind::Semihosting:
        j["event"] = "semihosting";
        j["call"] = e.call;
        // One of the three is written: an exit status goes before a refusal, and text is the
        // fallback, even when empty.
        if (e.exit_status) j["status"] = *e.exit_status;
        else if (!e.refused.empty()) j["refused"] = e.refused;
        else j["text"] = e.text;
        break;
    }
    return j;
}

// The indent of -1 keeps the object on one line, and newlines inside strings are escaped, so an
// event never spans two lines.
std::string trace_line(const BoardEvent& e) {
    // A fault's text comes from the board and is ASCII; should it ever not
    // be UTF-8, the line stays valid JSON.
    return event_json(e).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vboard::cli
