#pragma once
// The desktop's proxy resolver: GIO's default GProxyResolver, the one the
// web view asks as well. Depending on what the desktop provides it follows
// GNOME's proxy settings (manual proxies, exempt hosts, a PAC address) or
// the proxy environment variables.
//
// The lookup blocks: it may read settings over D-Bus or have a PAC script
// run. Ask it from a worker thread (the update watcher's), never from the
// thread of the window's main loop. It is safe to ask from several threads.

#include <string>

#include "net/proxy_route.h"

namespace tovi::net {

// The resolver's answers for `url`, or its error text.
ProxyLookup desktop_proxy_lookup(const std::string& url);

// The type name of the resolver GIO chose ("GProxyResolverGnome" on a GNOME
// desktop with glib-networking, "GLibproxyResolver" with libproxy, ...),
// for tools and tests that show which one answers.
std::string desktop_proxy_resolver_name();

}  // namespace tovi::net
