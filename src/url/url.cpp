/*
 * Reads a parsed URL's components as views into href_, using the begin and end positions stored
 * beside it, and derives the URL's origin. The views stay valid only while the Url is alive and
 * href_ is unchanged. A query or fragment that is absent is told apart from an empty one by npos.
 */
#include "url/url.h"

namespace tovi::url {

std::string_view Url::scheme() const {
    return std::string_view(href_).substr(0, scheme_end_);
}

std::string_view Url::username() const {
    return std::string_view(href_).substr(username_begin_, username_end_ - username_begin_);
}

std::string_view Url::password() const {
    return std::string_view(href_).substr(password_begin_, password_end_ - password_begin_);
}

std::string_view Url::host() const {
    return std::string_view(href_).substr(host_begin_, host_end_ - host_begin_);
}

std::string_view Url::path() const {
    return std::string_view(href_).substr(path_begin_, path_end_ - path_begin_);
}

std::optional<std::string_view> Url::query() const {
    if (query_begin_ == npos) return std::nullopt;
    const std::size_t end = fragment_begin_ == npos ? href_.size() : fragment_begin_;
    return std::string_view(href_).substr(query_begin_ + 1, end - query_begin_ - 1);
}

std::optional<std::string_view> Url::fragment() const {
    if (fragment_begin_ == npos) return std::nullopt;
    return std::string_view(href_).substr(fragment_begin_ + 1);
}

std::optional<Origin> Url::origin() const {
    const std::string_view s = scheme();
    if (s == "blob") {
        // A blob URL carries the origin of the URL it was made from, when
        // that one is http(s).
        auto inner = parse(path());
        if (inner && (inner->scheme() == "http" || inner->scheme() == "https"))
            return inner->origin();
        return std::nullopt;
    }
    // Non-special schemes and file: get an opaque origin, shown by the absent value.
    if (!special_ || s == "file") return std::nullopt;
    return Origin{std::string(s), std::string(host()), port_};
}

std::string Origin::serialize() const {
    std::string out = scheme + "://" + host;
    if (port) out += ":" + std::to_string(*port);
    return out;
}

}  // namespace tovi::url
