#pragma once
// The opening service: URLs leave the shell for the system's default
// application (browser for web addresses, mail client for mailto).

#include <filesystem>
#include <string_view>

#include "base/expected.h"
#include "shell/app.h"
#include "shell/error.h"

namespace tovi::bridge {

inline constexpr std::string_view opener_component_name = "opener";

// macOS: /usr/bin/open -- URL. Elsewhere: xdg-open URL, found on PATH.
// Standard streams on the null device; waits; exit status 0 is success.
Expected<void, shell::ShellError> open_externally(std::string_view url);

// The component: registers shell::Opener backed by open_externally.
shell::Component opener_component();

}  // namespace tovi::bridge
