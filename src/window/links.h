#pragma once
// Links given to the program: on its command line, or handed over by a
// second start to the running window. An address on the Cloud's origin,
// or tovi:PATH / tovi://PATH, moves the main window there; any other
// address leaves for the system's default application; anything else (a
// switch such as --dev, a file name) is not a link and is ignored.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "url/url.h"

namespace tovi::window {

// The scheme of our own links, which the desktop entry claims.
inline constexpr std::string_view link_scheme = "tovi";

struct LinkTarget {
    enum class Kind { navigate, open_externally, ignore };
    Kind kind = Kind::ignore;
    std::optional<url::Url> url;  // set unless ignored
};

// `cloud` is the resolved endpoint. A tovi: link names a path (with query
// and fragment) on the Cloud's origin and never leads anywhere else: one
// that would resolve off that origin ("tovi:////other.example/") is
// ignored, and so is every tovi: link when the endpoint has no origin.
LinkTarget link_target(std::string_view argument, const url::Url& cloud);

// Brings the main window to the front when `present` is set, then acts on
// each argument in order: navigates the main window or hands the address
// to the opening component. `args` excludes the program path.
void take_links(const shell::App& app, const std::vector<std::string>& args, bool present);

}  // namespace tovi::window
