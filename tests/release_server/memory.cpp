/*
 * Reads resident sizes from /proc/self/status by taking the number after a field's name, and
 * resets the peak through /proc/self/clear_refs; peak_unmeasurable tries both so a test can skip
 * where either fails.
 */
#include "memory.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace tovi::testing {
namespace {

std::uint64_t status_kib(const std::string& field) {
    std::ifstream in("/proc/self/status");
    const std::string prefix = field + ":";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0)
            return std::strtoull(line.c_str() + prefix.size(), nullptr, 10);
    }
    return 0;
}

}  // namespace

std::uint64_t resident_kib() {
    return status_kib("VmRSS");
}

std::uint64_t peak_resident_kib() {
    return status_kib("VmHWM");
}

bool reset_peak_resident() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    // The stream's state after flush tells whether the kernel took the write.
    return static_cast<bool>(out);
}

std::optional<std::string> peak_unmeasurable() {
    if (!reset_peak_resident())
        return "the peak resident size cannot be reset here (/proc/self/clear_refs)";
    if (peak_resident_kib() == 0)
        return "the peak resident size cannot be read (/proc/self/status)";
    return std::nullopt;
}

}  // namespace tovi::testing
