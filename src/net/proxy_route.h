#pragma once
// The road a request takes to its server: decided from a proxy resolver's
// answers for the request's URL, then handed to libsoup by the HTTP client.
// Pure translation; the desktop's resolver itself is in desktop_proxy.h.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace tovi::net {

struct ProxyRoute {
    enum class Kind {
        // The HTTP client reads http_proxy, https_proxy, all_proxy and
        // no_proxy itself (environment_proxy.h).
        environment,
        // Straight to the server, whatever the environment says.
        direct,
        // Through `proxy`.
        proxy,
        // The resolver named only proxies this client cannot speak; the
        // request fails with `reason` instead of quietly going elsewhere.
        unusable,
    };
    Kind kind = Kind::environment;
    // "scheme://host:port", always with a port and never with credentials
    // (those go in separately, decoded). SOCKS5 is spelt "socks5h", the
    // proxy resolving the names, as command line tools spell it.
    std::string proxy;
    std::string username;
    std::string password;
    std::string reason;

    bool operator==(const ProxyRoute&) const = default;
};

// A resolver's answer for one URL: proxy URIs in order of preference
// ("http://user:pass@host:port", "socks5://host:port", "direct://"), or
// why it could not answer.
using ProxyAnswers = std::vector<std::string>;
using ProxyLookup = Expected<ProxyAnswers, std::string>;
using ProxyResolver = std::function<ProxyLookup(const std::string& url)>;

// The route for a resolver's answers: the first entry this client can
// speak wins (a request takes one proxy, it does not fall back along a
// list).
// No answer at all, or a failed lookup, leaves the environment in charge.
//
// socks5 and plain socks become socks5h: the host name goes to the proxy
// to resolve, as the web view's own SOCKS client does, so a network whose
// names only the proxy can resolve works for both.
ProxyRoute route_for_answers(std::span<const std::string> answers);

// "scheme://host:port..." with the user information cut out: what may be
// shown or logged of a proxy URI (never a password).
std::string without_credentials(std::string_view answer);
ProxyRoute route_for(const ProxyLookup& lookup);

}  // namespace tovi::net
