#pragma once
// The event that tells the page an update is waiting.

#include <string>
#include <string_view>

namespace tovi::updates {

inline constexpr std::string_view update_ready_event = "shell-update-ready";

struct ShellUpdateReady {
    std::string version;
};

// Compact JSON with exactly one member: {"version":"0.9.0"}.
std::string to_json(const ShellUpdateReady& event);

}  // namespace tovi::updates
