#pragma once
// The system opener: an address leaves the shell for the desktop's default
// application for its scheme (the browser for web addresses, the mail
// program for mailto).
//
// The opener is started and never waited on. Outside GNOME and KDE,
// xdg-open runs the browser in the foreground and returns only when the
// user quits it; a shell that waited would stay frozen all that time. Its
// outcome goes nowhere either way: the page cannot be told, and nothing
// retries.

#include <chrono>
#include <string_view>

#include "base/expected.h"
#include "shell/app.h"
#include "shell/error.h"

namespace tovi::opener {

inline constexpr std::string_view component_name = "opener";

// What a page can make the shell open without the user noticing at once:
// four addresses in a row, then one every half second.
inline constexpr unsigned opening_burst = 4;
inline constexpr std::chrono::milliseconds opening_interval{500};

inline constexpr std::string_view too_many_message = "too many addresses opened in a row";

// macOS: /usr/bin/open -- URL. Elsewhere: xdg-open URL, found on PATH.
// Standard streams on the null device; no descriptor of ours is inherited.
// Returns as soon as the program runs; a thread of its own reaps it when it
// ends. Fails when the program is missing or cannot be started.
Expected<void, shell::ShellError> open_externally(std::string_view url);

// Registers shell::Opener: open_externally under the rate limit above (an
// opening over the limit fails with too_many_message and starts nothing).
shell::Component opener_component();

}  // namespace tovi::opener
