// The --trace file: JSON Lines, one object for each board event, in the order
// the events occur, e.g.
//
//     {"t_ns":12345,"event":"uart","port":0,"byte":42}
//     {"t_ns":20000,"event":"led","led":1,"on":true}
//     {"t_ns":30000,"event":"key","down":true}
//     {"t_ns":40000,"event":"dac","mv":1650.390625}   ("mv":null while AOUT is off)
//     {"t_ns":50000,"event":"fault","kind":"hardfault","pc":420}
#pragma once

#include <string>

#include "board.h"

namespace vboard::cli {

// One line of the trace, without its newline.
std::string trace_line(const BoardEvent& event);

}  // namespace vboard::cli
