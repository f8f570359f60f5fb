#pragma once
// The proxy the environment variables name for a URL, read the way command
// line HTTP programs read them, for requests whose caller has no resolver or
// whose resolver could not answer.
//
// http_proxy serves http URLs (only in lower case: a CGI program gets the
// request's "Proxy:" header as HTTP_PROXY), https_proxy or HTTPS_PROXY
// serves https URLs, and all_proxy or ALL_PROXY serves both when the
// scheme's own is unset. no_proxy or NO_PROXY lists exempt hosts: "*" for
// all; otherwise names, each exempting itself and its subdomains (a
// leading dot changes nothing), and IP addresses, optionally with a prefix
// length ("10.0.0.0/8", "::1").

#include <string>
#include <string_view>

#include "net/proxy_route.h"

namespace tovi::net {

// The route the environment gives a request to `host` over `scheme`
// ("http" or "https"): direct, a proxy, or unusable when the variable
// names a proxy this client cannot speak. `host` is the URL's host, IPv6
// addresses without brackets.
ProxyRoute environment_route(std::string_view scheme, std::string_view host);

// Whether a no_proxy list exempts `host`.
bool no_proxy_exempts(std::string_view no_proxy, std::string_view host);

}  // namespace tovi::net
