// The board's events as JSON, one schema for the --trace file (JSON Lines)
// and for the web page's messages, e.g.
//
//     {"t_ns":12345,"event":"uart","port":0,"byte":42}
//     {"t_ns":20000,"event":"led","led":1,"on":true}
//     {"t_ns":30000,"event":"key","down":true}
//     {"t_ns":40000,"event":"dac","mv":1650.390625}   ("mv":null while AOUT is off)
//     {"t_ns":45000,"event":"reset","cause":"watchdog"}
//   (a reset's cause: "external" (the reset input), "sysresetreq" or "watchdog")
//     {"t_ns":50000,"event":"fault","kind":"busfault","bits":["PRECISERR","BFARVALID","FORCED"],
//      "pc":420,"function":"main+0x8","address":805306368,"handler":"HardFault_Handler",
//      "detail":"read of 4 bytes where no memory answers"}
//   (a fault: "address" only where the core has one, "from" (the branch)
//   only for a fetch that faulted; "handler" is the function the run ended
//   in, or "lockup")
//     {"t_ns":60000,"event":"semihosting","call":"SYS_WRITE0","text":"PASS\n"}
//     {"t_ns":60000,"event":"semihosting","call":"SYS_OPEN","refused":"refused opening \"log.txt\" ..."}
//     {"t_ns":70000,"event":"semihosting","call":"SYS_EXIT_EXTENDED","status":3}
//   (with --semihosting: what a call wrote to the console, a call refused,
//   the firmware's exit)
//
// Every object begins with "t_ns" (virtual time) and "event" (its kind); the
// keys keep this order.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "board.h"

namespace vboard::cli {

nlohmann::ordered_json event_json(const BoardEvent& event);

// A reset's cause as the trace names it: "external", "sysresetreq", "watchdog".
const char* reset_cause_name(ResetCause cause);

// One line of the trace, without its newline.
std::string trace_line(const BoardEvent& event);

}  // namespace vboard::cli
