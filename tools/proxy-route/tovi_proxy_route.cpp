// tovi-proxy-route URL...: the road the updater's requests take to each URL
// on this desktop, as the updater itself decides it: which resolver GIO
// chose, what it answered, and what that means for the request.
// Passwords are never printed.

#include <cstdio>
#include <string>

#include "net/desktop_proxy.h"
#include "net/proxy_route.h"
#include "net/route_description.h"

namespace {

// An answer as the resolver gave it, credentials cut out.
std::string shown(const std::string& answer) {
    const auto sep = answer.find("://");
    const auto at = answer.rfind('@');
    if (sep == std::string::npos || at == std::string::npos || at < sep) return answer;
    return answer.substr(0, sep + 3) + "…@" + answer.substr(at + 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tovi-proxy-route URL...\n");
        return 2;
    }
    std::printf("resolver: %s\n", tovi::net::desktop_proxy_resolver_name().c_str());
    for (int i = 1; i < argc; ++i) {
        const std::string url = argv[i];
        const tovi::net::ProxyLookup lookup = tovi::net::desktop_proxy_lookup(url);
        std::printf("%s\n", url.c_str());
        if (lookup) {
            std::string answers;
            for (const std::string& answer : *lookup) {
                answers += (answers.empty() ? "" : " ") + shown(answer);
            }
            std::printf("  answers: %s\n", answers.c_str());
        } else {
            std::printf("  no answer: %s\n", lookup.error().c_str());
        }
        std::printf("  route: %s\n",
                    tovi::net::describe_route(tovi::net::route_for(lookup)).c_str());
    }
    return 0;
}
