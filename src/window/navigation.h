#pragma once
// Moving the main window to a place of the cloud page, given its path
// ("/", "/account", "/preferences").

#include <optional>
#include <string_view>
#include <utility>

#include "shell/app.h"
#include "url/url.h"
#include "window/cloud.h"

namespace tovi::window {

// `path` resolved against the endpoint as a relative reference: a path
// starting with "/" keeps the endpoint's scheme, user information, host and
// port and drops its path, query and fragment. Nothing when the endpoint
// cannot be a base (mailto:, data:).
inline std::optional<url::Url> cloud_address(const Cloud& cloud, std::string_view path) {
    auto resolved = url::parse(path, cloud.url);
    if (!resolved) return std::nullopt;
    return std::move(*resolved);
}

// Sends the window `main` there without waiting for the load. No main
// window, an endpoint that cannot be a base, or a refused navigation: the
// call does nothing, silently.
void go_to(const shell::App& app, std::string_view path);

}  // namespace tovi::window
