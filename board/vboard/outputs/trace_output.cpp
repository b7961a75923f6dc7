#include "vboard/outputs/trace_output.h"

#include "vboard/outputs/trace.h"

namespace vboard::cli {

void TraceOutput::on_event(const BoardEvent& e) {
    std::fputs(trace_line(e).c_str(), file_.get());
    std::fputc('\n', file_.get());
}

}  // namespace vboard::cli
