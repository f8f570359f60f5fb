#pragma once
// The options the program answers before it opens a window, and so without
// a display or network: --help, --version, --update-status, --register,
// --unregister (--system with either: for every user; --replace-edited with
// --register: replace files the user edited since). The window's own
// switches and every argument that is not an option (links to hand over)
// are left to the window; any other option is a usage error, so that
// nothing a caller passes reaches the window, or a running instance, unread.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovi::desktop {

enum class Action {
    run,
    help,
    version,
    update_status,
    register_desktop,
    unregister_desktop,
    usage_error
};

struct Options {
    Action action = Action::run;
    bool system = false;          // --system
    bool replace_edited = false;  // --replace-edited
    std::string error;            // for usage_error
};

// `args` includes the program path; `window_switches` are the options the
// window takes (--dev, the successor switch). An option is an argument that
// starts with "-" (a link never does).
Options read_options(const std::vector<std::string>& args,
                     std::span<const std::string_view> window_switches);

// The --help text; `program` as the user typed it.
std::string usage_text(std::string_view program, std::string_view name);

inline constexpr int usage_error_status = 2;
inline constexpr int failure_status = 1;

}  // namespace tovi::desktop
