#include "window/links.h"

#include "window/link_policy.h"

namespace tovi::window {
namespace {

bool starts_with_scheme(std::string_view argument, std::string_view scheme) {
    if (argument.size() <= scheme.size() || argument[scheme.size()] != ':') return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = argument[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return false;
    }
    return true;
}

LinkTarget on_cloud(std::optional<url::Url> url, const url::Url& cloud) {
    auto origin = cloud.origin();
    if (!url || !origin || url->origin() != origin) return {};
    return {LinkTarget::Kind::navigate, std::move(url)};
}

}  // namespace

LinkTarget link_target(std::string_view argument, const url::Url& cloud) {
    if (starts_with_scheme(argument, link_scheme)) {
        std::string path(argument.substr(link_scheme.size() + 1));
        // tovi://account and tovi:///account name the same place as
        // tovi:/account; the part after the slashes is a path, never a host.
        if (path.starts_with("//")) path.erase(0, 2);
        if (!path.starts_with("/")) path = "/" + path;
        auto resolved = url::parse(path, cloud);
        // "//host" or "/\host" left after that is a host to the URL parser:
        // only the Cloud's own origin is accepted.
        return on_cloud(resolved ? std::optional<url::Url>(std::move(*resolved)) : std::nullopt,
                        cloud);
    }
    auto url = url::parse(argument);
    // The parser drops leading spaces and control characters, so " tovi:x"
    // is one of ours too; handed to the opener it would come straight back.
    if (!url || url->scheme() == link_scheme) return {};
    if (auto target = on_cloud(*url, cloud); target.kind == LinkTarget::Kind::navigate)
        return target;
    // The same schemes a page's links may leave by: a file, script or
    // share address (or "localhost:8888", a scheme to the parser) is no
    // address for the browser or mail program.
    if (!opens_externally(url->scheme())) return {};
    return {LinkTarget::Kind::open_externally, std::move(*url)};
}

}  // namespace tovi::window
