/*
 * Works out a proxy route from environment variables. environment_route picks the variable for the
 * scheme and falls back to all_proxy. It then checks the exemption list and hands a single answer
 * to route_for_answers, so the variable's text is judged like a resolver's answer. The exemption
 * check splits the list on commas, spaces and tabs. When the host parses as an IP address, each
 * entry is compared as an address or network; otherwise it is compared as a domain suffix.
 */
#include "net/environment_proxy.h"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "base/ascii.h"

namespace tovi::net {
namespace {

std::string_view env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view{};
}

std::string_view first_set(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        // An empty variable counts as unset, so a lower-case name set to "" falls through to the
        // upper-case one.
        if (auto value = env(name); !value.empty()) return value;
    }
    return {};
}

std::string_view trim_dots(std::string_view s) {
    while (!s.empty() && s.front() == '.') s.remove_prefix(1);
    while (!s.empty() && s.back() == '.') s.remove_suffix(1);
    return s;
}

struct Address {
    int family = 0;
    std::array<unsigned char, 16> bytes{};
    unsigned bits = 0;
};

std::optional<Address> parse_address(std::string_view text) {
    if (!text.empty() && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    // Text of 64 characters or more is rejected before the copy; it is never passed to inet_pton.
    if (text.empty() || text.size() >= 64) return std::nullopt;
    const std::string s(text);
    Address a;
    if (inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) {
        a.family = AF_INET;
        a.bits = 32;
        return a;
    }
    if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) == 1) {
        a.family = AF_INET6;
        a.bits = 128;
        return a;
    }
    return std::nullopt;
}

// "10.0.0.0/8" or a plain address (all its bits).
std::optional<Address> parse_network(std::string_view entry) {
    const auto slash = entry.find('/');
    auto address = parse_address(entry.substr(0, slash));
    if (!address || slash == std::string_view::npos) return address;
    const std::string_view length = entry.substr(slash + 1);
    if (length.empty() || length.size() > 3) return std::nullopt;
    unsigned bits = 0;
    for (char c : length) {
        if (c < '0' || c > '9') return std::nullopt;
        bits = bits * 10 + static_cast<unsigned>(c - '0');
    }
    if (bits > address->bits) return std::nullopt;
    address->bits = bits;
    return address;
}

bool in_network(const Address& host, const Address& network) {
    if (host.family != network.family) return false;
    const unsigned whole = network.bits / 8;
    if (std::memcmp(host.bytes.data(), network.bytes.data(), whole) != 0) return false;
    const unsigned rest = network.bits % 8;
    if (rest == 0) return true;
    const auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
    return (host.bytes[whole] & mask) == (network.bytes[whole] & mask);
}

bool entry_exempts(std::string_view entry, std::string_view host,
                   const std::optional<Address>& host_address) {
    if (host_address) {
        const auto network = parse_network(entry);
        // When the host is an address, name entries never match; only entries that parse as
        // networks can exempt it.
        return network && in_network(*host_address, *network);
    }
    entry = trim_dots(entry);
    if (entry.empty()) return false;
    // Example: the entry "example.com" exempts "example.com" and "a.example.com" but not
    // "badexample.com", which lacks the dot before the suffix.
    if (host.size() == entry.size()) return ascii_iequals(host, entry);
    return host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
           ascii_iequals(host.substr(host.size() - entry.size()), entry);
}

}  // namespace

bool no_proxy_exempts(std::string_view no_proxy, std::string_view host) {
    if (no_proxy == "*") return true;
    host = trim_dots(host);
    const std::optional<Address> host_address = parse_address(host);
    std::size_t start = 0;
    // The <= lets an empty list or a trailing separator yield one empty entry, which is skipped
    // rather than matched.
    while (start <= no_proxy.size()) {
        const auto end = no_proxy.find_first_of(", \t", start);
        const std::string_view entry =
            no_proxy.substr(start, end == std::string_view::npos ? end : end - start);
        if (entry == "*" || (!entry.empty() && entry_exempts(entry, host, host_address))) {
            return true;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return false;
}

ProxyRoute environment_route(std::string_view scheme, std::string_view host) {
    const ProxyRoute direct{ProxyRoute::Kind::direct, {}, {}, {}, {}};
    std::string_view proxy = ascii_iequals(scheme, "https")
                                 ? first_set({"https_proxy", "HTTPS_PROXY"})
                                 : first_set({"http_proxy"});
    if (proxy.empty()) proxy = first_set({"all_proxy", "ALL_PROXY"});
    if (proxy.empty()) return direct;
    if (no_proxy_exempts(first_set({"no_proxy", "NO_PROXY"}), host)) return direct;
    // A bare "host:port" is an HTTP proxy.
    std::string answer(proxy);
    if (answer.find("://") == std::string::npos) answer = "http://" + answer;
    const std::vector<std::string> answers{answer};
    ProxyRoute route = route_for_answers(answers);
    // A variable that yields no proxy route is reported as unusable instead of quietly going
    // direct.
    if (route.kind == ProxyRoute::Kind::direct) route.kind = ProxyRoute::Kind::unusable;
    if (route.kind == ProxyRoute::Kind::unusable) {
        route.reason = "the proxy environment variables name no proxy this client can speak";
    }
    return route;
}

}  // namespace tovi::net
