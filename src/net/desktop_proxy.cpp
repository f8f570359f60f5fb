/*
 * Thin wrappers over GIO's default proxy resolver. One call asks it synchronously about a URL and
 * copies the null-terminated string array it returns into the answers; the array is freed by a
 * deleter. The other call reports the resolver's type name.
 */
#include "net/desktop_proxy.h"

#include <gio/gio.h>

#include <memory>

namespace tovi::net {
namespace {

struct StrvDeleter {
    void operator()(gchar** v) const { g_strfreev(v); }
};

}  // namespace

ProxyLookup desktop_proxy_lookup(const std::string& url) {
    // The default resolver is made once per process and never freed.
    GProxyResolver* resolver = g_proxy_resolver_get_default();
    // A missing default resolver is reported as an error, not as an empty list of answers.
    if (!resolver) return unexpected(std::string("the desktop offers no proxy resolver"));
    GError* error = nullptr;
    std::unique_ptr<gchar*, StrvDeleter> proxies(
        g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error));
    if (!proxies) {
        // GIO's text is copied before the error is cleared; a null result with no error reads as
        // "no answer".
        std::string message = error && error->message ? error->message : "no answer";
        g_clear_error(&error);
        return unexpected(std::move(message));
    }
    ProxyAnswers answers;
    for (gchar** p = proxies.get(); *p; ++p) answers.emplace_back(*p);
    return answers;
}

std::string desktop_proxy_resolver_name() {
    GProxyResolver* resolver = g_proxy_resolver_get_default();
    return resolver ? G_OBJECT_TYPE_NAME(resolver) : "";
}

}  // namespace tovi::net
