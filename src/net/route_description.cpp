#include "net/route_description.h"

#include <gio/gio.h>

#include <memory>
#include <optional>

#include "net/desktop_proxy.h"
#include "net/environment_proxy.h"

namespace tovi::net {
namespace {

// Why asking the desktop's resolver could touch the network; nothing when
// it answers from settings or the environment alone.
std::optional<std::string> resolver_may_use_network() {
    const std::string name = desktop_proxy_resolver_name();
    if (name == "GProxyResolverGnome") {
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        std::unique_ptr<GSettingsSchema, decltype(&g_settings_schema_unref)> schema(
            source ? g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE)
                   : nullptr,
            g_settings_schema_unref);
        if (!schema) return std::nullopt;
        std::unique_ptr<GSettings, decltype(&g_object_unref)> settings(
            g_settings_new("org.gnome.system.proxy"), g_object_unref);
        std::unique_ptr<gchar, decltype(&g_free)> mode(
            g_settings_get_string(settings.get(), "mode"), g_free);
        if (mode && std::string(mode.get()) == "auto") {
            std::unique_ptr<gchar, decltype(&g_free)> pac(
                g_settings_get_string(settings.get(), "autoconfig-url"), g_free);
            const std::string where = pac && *pac ? without_credentials(pac.get()) : "WPAD";
            return "GNOME's automatic proxy configuration (" + where + ")";
        }
        return std::nullopt;
    }
    if (name == "GDummyProxyResolver" || name == "GSimpleProxyResolver" || name.empty())
        return std::nullopt;
    return "the desktop's resolver " + name;
}

}  // namespace

std::string describe_route(const ProxyRoute& route) {
    switch (route.kind) {
        case ProxyRoute::Kind::environment:
            return "as the proxy environment variables say (http_proxy, https_proxy, all_proxy, "
                   "no_proxy)";
        case ProxyRoute::Kind::direct:
            return "direct, no proxy";
        case ProxyRoute::Kind::proxy: {
            std::string text = "through " + route.proxy;
            if (!route.username.empty() || !route.password.empty())
                text += " as user \"" + route.username + "\"";
            return text;
        }
        case ProxyRoute::Kind::unusable:
            return "none: the request fails (" + route.reason + ")";
    }
    return {};
}

std::string describe_route_offline(const std::string& url) {
    std::unique_ptr<GUri, decltype(&g_uri_unref)> parsed(
        g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr), g_uri_unref);
    const auto from_environment = [&] {
        if (!parsed) return ProxyRoute{ProxyRoute::Kind::direct, {}, {}, {}, {}};
        const char* host = g_uri_get_host(parsed.get());
        return environment_route(g_uri_get_scheme(parsed.get()), host ? host : "");
    };
    if (auto why = resolver_may_use_network())
        return "decided at each request by " + *why +
               ", which may fetch a script; not asked here (tovi-proxy-route asks it). The "
               "proxy variables alone give: " +
               describe_route(from_environment());
    ProxyRoute route = route_for(desktop_proxy_lookup(url));
    if (route.kind == ProxyRoute::Kind::environment) route = from_environment();
    return describe_route(route);
}

}  // namespace tovi::net
