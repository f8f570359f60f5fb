/*
 * Names the six special schemes and gives their default ports; "file" is special but has no port,
 * so it gets nullopt.
 */
#include "url/scheme.h"

#include "url/url.h"

namespace tovi::url {

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "file" || scheme == "ws" ||
           scheme == "wss" || scheme == "ftp";
}

// Comparison is exact, so "HTTP" gets no port.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

}  // namespace tovi::url
