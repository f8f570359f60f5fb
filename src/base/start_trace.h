#pragma once
// Where a start spends its time. With TOVI_TRACE_START set (to anything but
// empty), each phase of the start prints one line to stderr: its name and
// the milliseconds since the process began. The start-up benchmark reads
// these lines; without the variable a mark costs one branch.

#include <string_view>

namespace tovi::base {

// Notes that the start has reached `phase` (a short name without spaces
// that matter, e.g. "web-context"). Safe from any thread.
void mark_start_phase(std::string_view phase);

// Whether marks are printed: the variable was set when the process began.
bool start_trace_enabled();

}  // namespace tovi::base
