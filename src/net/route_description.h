#pragma once
// The road a request takes, in words for people (tovi-proxy-route,
// `tovi --update-status`): "direct, no proxy", "through
// http://proxy.corp:3128 as user "alice"", ... Passwords are never shown.

#include <string>

#include "net/proxy_route.h"

namespace tovi::net {

std::string describe_route(const ProxyRoute& route);

// The road the HTTP client would take to `url` on this desktop, decided
// the way it decides it, but without touching the network: where the
// desktop's resolver would fetch or run a configuration script (GNOME's
// automatic mode, libproxy, the portal), it is not asked and the text says
// so.
std::string describe_route_offline(const std::string& url);

}  // namespace tovi::net
