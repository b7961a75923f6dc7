// The command line's parsers and formatters, compiled into the tests from the
// program's own sources, so that the unit tests check the code that vboard is
// built from.
#include "../../board/vboard/console_text.cpp"
#include "../../board/vboard/events_file.cpp"
#include "../../board/vboard/interactive.cpp"
#include "../../board/vboard/time_text.cpp"
#include "../../board/vboard/trace.cpp"
