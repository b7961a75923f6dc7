/*
 * Appends each event's JSON text, then the newline trace_line leaves out.
 */
#include "vboard/outputs/trace_output.h"

#include "vboard/outputs/trace.h"

namespace vboard::cli {

void TraceOutput::on_event(const BoardEvent& e) {
    file_.write(trace_line(e));
    file_.write("\n");
}

}  // namespace vboard::cli
