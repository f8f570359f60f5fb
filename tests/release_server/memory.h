#pragma once
// This process's resident memory, from /proc/self/status, for tests that
// prove a hostile server cannot make it grow.

#include <cstdint>
#include <optional>
#include <string>

namespace tovi::testing {

// VmRSS and VmHWM (the peak) in KiB; 0 when they cannot be read.
std::uint64_t resident_kib();
std::uint64_t peak_resident_kib();

// Sets the peak back to the current resident size (/proc/self/clear_refs),
// so the next peak_resident_kib() measures what happens from here on.
// False where the kernel does not allow it.
bool reset_peak_resident();

// Nothing where the peak can be reset and read here; otherwise why not.
std::optional<std::string> peak_unmeasurable();

}  // namespace tovi::testing
