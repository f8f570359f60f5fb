#pragma once
// The main window's link policy: a request of the page for a new window
// never opens one; web and mail addresses go to the system's default
// application instead, everything else opens nothing.

#include <string_view>

#include "shell/app.h"
#include "url/url.h"

namespace tovi::window {

// http, https and mailto (the scheme as the URL parser gives it, lower case).
constexpr bool opens_externally(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

// Opens web and mail addresses with the opening component (which returns
// at once; its result, a refusal over the rate limit included, is dropped)
// and denies every request.
shell::NewWindowDecision link_policy(const shell::App& app, const url::Url& url);

}  // namespace tovi::window
