#include "net/proxy_route.h"

#include <optional>
#include <string_view>

#include "base/ascii.h"
#include "net/printable_excerpt.h"

namespace tovi::net {
namespace {

struct SchemeRule {
    std::string_view resolver_scheme;
    std::string_view route_scheme;
    std::string_view default_port;
};

// What the HTTP client speaks, under the names resolvers use. Ports are
// given explicitly: a proxy without one takes its scheme's default.
constexpr SchemeRule kSchemes[] = {
    {"http", "http", "80"},        {"https", "https", "443"},      {"socks", "socks5h", "1080"},
    {"socks5", "socks5h", "1080"}, {"socks5h", "socks5h", "1080"}, {"socks4a", "socks4a", "1080"},
    {"socks4", "socks4", "1080"},
};

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::optional<std::string> percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = hex_digit_value(s[i + 1]);
        const int lo = hex_digit_value(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

bool is_port(std::string_view s) {
    if (s.empty() || s.size() > 5) return false;
    unsigned value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

// One answer as a route; nothing when this client cannot use it.
std::optional<ProxyRoute> route_for_answer(std::string_view answer) {
    // Control bytes and blanks have no place in a proxy URI, and C strings
    // end at a NUL.
    for (char c : answer) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return std::nullopt;
    }
    const auto sep = answer.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    const std::string scheme = lower(answer.substr(0, sep));
    if (scheme == "direct") return ProxyRoute{ProxyRoute::Kind::direct, {}, {}, {}, {}};

    const SchemeRule* rule = nullptr;
    for (const SchemeRule& r : kSchemes) {
        if (r.resolver_scheme == scheme) rule = &r;
    }
    if (!rule) return std::nullopt;

    std::string_view authority = answer.substr(sep + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));

    ProxyRoute route;
    route.kind = ProxyRoute::Kind::proxy;
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        const auto colon = userinfo.find(':');
        auto user = percent_decode(userinfo.substr(0, colon));
        auto password = percent_decode(
            colon == std::string_view::npos ? std::string_view{} : userinfo.substr(colon + 1));
        if (!user || !password) return std::nullopt;
        route.username = std::move(*user);
        route.password = std::move(*password);
    }

    std::string_view host;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos || close == 1) return std::nullopt;
        host = authority.substr(0, close + 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
        }
    } else {
        const auto colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
        if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    }
    if (host.empty()) return std::nullopt;
    if (port.empty()) port = rule->default_port;
    if (!is_port(port)) return std::nullopt;

    route.proxy = std::string(rule->route_scheme) + "://" + lower(host) + ":" + std::string(port);
    return route;
}

}  // namespace

// Everything between the scheme and the last '@' is taken for the user
// information. A proxy's address has no path, and a password may hold '/',
// '?' or '#' unescaped: cutting the authority at the first of those would
// leave the rest of the password in the text. Taking too much out of an
// answer that does have a path only shortens an error message.
std::string without_credentials(std::string_view answer) {
    const auto sep = answer.find("://");
    if (sep == std::string_view::npos) return std::string(answer);
    const auto authority_start = sep + 3;
    const auto at = answer.rfind('@');
    if (at == std::string_view::npos || at < authority_start) return std::string(answer);
    return std::string(answer.substr(0, authority_start)) + std::string(answer.substr(at + 1));
}

ProxyRoute route_for_answers(std::span<const std::string> answers) {
    if (answers.empty()) return {};
    for (const std::string& answer : answers) {
        if (auto route = route_for_answer(answer)) return *route;
    }
    std::string named;
    for (const std::string& answer : answers) {
        if (!named.empty()) named += ", ";
        named += without_credentials(answer);
    }
    ProxyRoute route;
    route.kind = ProxyRoute::Kind::unusable;
    route.reason =
        printable_excerpt("the proxy settings name no proxy this client can speak: " + named);
    return route;
}

ProxyRoute route_for(const ProxyLookup& lookup) {
    if (!lookup) return {};
    return route_for_answers(*lookup);
}

}  // namespace tovi::net
