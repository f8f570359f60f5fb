// One update cycle's requests, as the watcher makes them: the check against
// one endpoint and, when it finds a release, the download and verification.
// Prints one JSON object: the resolver GIO chose, the route for the
// endpoint, the check's answer and the download's.
//
//   proxy_road_probe ENDPOINT PUBKEY_BASE64 [--accept-invalid-certs]

#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "net/desktop_proxy.h"
#include "net/proxy_route.h"
#include "updates/release/check.h"
#include "updates/release/download.h"

namespace {

std::string route_text(const tovi::net::ProxyRoute& route) {
    using Kind = tovi::net::ProxyRoute::Kind;
    switch (route.kind) {
        case Kind::environment:
            return "environment";
        case Kind::direct:
            return "direct";
        case Kind::proxy:
            return route.proxy;
        case Kind::unusable:
            return "unusable: " + route.reason;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: proxy_road_probe ENDPOINT PUBKEY_BASE64 [--accept-invalid-certs]\n");
        return 2;
    }
    const std::string endpoint = argv[1];
    nlohmann::json report;
    report["resolver"] = tovi::net::desktop_proxy_resolver_name();
    report["route"] = route_text(tovi::net::route_for(tovi::net::desktop_proxy_lookup(endpoint)));

    tovi::updates::CheckContext context;
    auto url = tovi::url::parse(endpoint);
    if (!url) {
        std::fprintf(stderr, "not a URL: %s\n", endpoint.c_str());
        return 2;
    }
    context.settings.endpoints.push_back(*url);
    // Plain-http servers in most cases; an https one with a throw-away
    // certificate in the CONNECT case.
    context.settings.transfer.insecure_transport = true;
    if (argc > 3 && std::strcmp(argv[3], "--accept-invalid-certs") == 0) {
        context.settings.transfer.accept_invalid_certs = true;
    }
    context.settings.verification.pubkey = argv[2];
    context.running_version = *tovi::updates::parse_version("0.8.0");
    context.identifier = "ai.tovi.desktop";
    context.executable = "/opt/Tovi/tovi";

    auto checked = tovi::updates::check_for_update(context);
    if (!checked) {
        report["check"] = "error: " + checked.error().message;
    } else if (!*checked) {
        report["check"] = "none";
    } else {
        report["check"] = (*checked)->version;
        auto bytes = tovi::updates::download_package(**checked);
        report["download"] = bytes ? "verified " + std::to_string(bytes->size()) + " bytes"
                                   : "error: " + bytes.error().message;
    }
    std::printf("%s\n", report.dump().c_str());
    return 0;
}
