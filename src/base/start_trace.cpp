#include "base/start_trace.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace tovi::base {
namespace {

// The process's start on CLOCK_BOOTTIME, in seconds: field 22 of
// /proc/self/stat counts clock ticks from boot to the exec. Ticks are
// coarse (10 ms): the marks' differences are exact, their offset from the
// exec is known to a tick.
double process_start_seconds() {
    std::ifstream in("/proc/self/stat");
    std::string line;
    if (!std::getline(in, line)) return -1;
    const auto close = line.rfind(')');
    if (close == std::string::npos) return -1;
    // Fields after the name: state is field 3, starttime field 22.
    std::size_t at = close + 2;
    for (int field = 3; field < 22; ++field) {
        at = line.find(' ', at);
        if (at == std::string::npos) return -1;
        ++at;
    }
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    if (ticks_per_second <= 0) return -1;
    return std::strtod(line.c_str() + at, nullptr) / static_cast<double>(ticks_per_second);
}

double boot_seconds() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Trace {
    bool enabled = false;
    double start = 0;
};

const Trace& trace() {
    static const Trace t = [] {
        Trace made;
        const char* value = std::getenv("TOVI_TRACE_START");
        made.enabled = value && *value;
        if (made.enabled) {
            made.start = process_start_seconds();
            if (made.start < 0) made.start = boot_seconds();
        }
        return made;
    }();
    return t;
}

}  // namespace

bool start_trace_enabled() {
    return trace().enabled;
}

void mark_start_phase(std::string_view phase) {
    const Trace& t = trace();
    if (!t.enabled) return;
    const double ms = (boot_seconds() - t.start) * 1000.0;
    // One write per line, so marks from two threads never interleave.
    char line[160];
    const int n =
        std::snprintf(line, sizeof line, "tovi start: %.*s %.1f ms\n",
                      static_cast<int>(phase.size() > 100 ? 100 : phase.size()), phase.data(), ms);
    if (n > 0) (void)!::write(STDERR_FILENO, line, static_cast<std::size_t>(n));
}

}  // namespace tovi::base
