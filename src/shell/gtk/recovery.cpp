// A window that recovers by itself. A page that fails to load is replaced
// by the offline page and tried again with back-off, and at once when the
// network monitor reports the network back; a web process that crashes or
// is killed is reloaded, a few times a minute, and then also ends on the
// offline page. WebKit's own one-line error page never shows.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "recovery/recovery.h"
#include "shell/callback_guard.h"
#include "shell/gtk/core.h"

namespace tovi::shell::detail {
namespace {

void cancel_retry(WindowCore& core) {
    if (core.retry_source) g_source_remove(core.retry_source);
    core.retry_source = 0;
}

gboolean on_retry(gpointer data) {
    auto& core = *static_cast<WindowCore*>(data);
    core.retry_source = 0;
    core.retries.retrying();
    // The offline page may not have committed yet: what commits next is the
    // page tried again, not the offline page.
    core.showing_offline = false;
    if (core.web_view && !core.retry_uri.empty())
        webkit_web_view_load_uri(core.web_view, core.retry_uri.c_str());
    return G_SOURCE_REMOVE;
}

void show_offline(WindowCore& core, const std::string& uri, const std::string& reason) {
    auto app = core.app.lock();
    const std::string name = app && !app->info.name.empty() ? app->info.name : "The app";
    core.retry_uri = uri;
    core.showing_offline = true;
    const std::string page = recovery::offline_page_html(name, reason, uri);
    webkit_web_view_load_alternate_html(core.web_view, page.c_str(), uri.c_str(), nullptr);
    cancel_retry(core);
    auto delay = core.retries.failed();
    core.retry_source =
        g_timeout_add_seconds(static_cast<guint>(delay.count()), guarded<on_retry>, &core);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto& core = *static_cast<WindowCore*>(data);
    // Loads stopped on purpose (a new navigation, a response that became a
    // download) are not failures of the page; a refused port is.
    if (!error || !uri ||
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
        g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD))
        return FALSE;
    show_offline(core, uri, error->message ? error->message : "The page could not be loaded.");
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto& core = *static_cast<WindowCore*>(data);
    if (event != WEBKIT_LOAD_COMMITTED) return;
    if (core.showing_offline) {
        core.showing_offline = false;  // the offline page itself
        return;
    }
    // A page of the network is showing: nothing to retry any more.
    cancel_retry(core);
    core.retry_uri.clear();
    core.retries.page_shown();
}

void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
    auto& core = *static_cast<WindowCore*>(data);
    if (!core.retries.network_changed(available) || !core.retry_source) return;
    cancel_retry(core);
    core.retry_source = g_idle_add(guarded<on_retry>, &core);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    auto& core = *static_cast<WindowCore*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    const char* current = webkit_web_view_get_uri(view);
    std::string uri = !core.retry_uri.empty() ? core.retry_uri : current ? current : "";
    if (uri.empty()) return;
    if (core.crash_reloads.admit(recovery::Clock::now())) {
        core.showing_offline = false;
        webkit_web_view_load_uri(view, uri.c_str());
        return;
    }
    show_offline(core, uri,
                 reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                     ? "The page used more memory than it may, again and again."
                     : "The page's web process ended unexpectedly, again and again.");
}

}  // namespace

void watch_recovery(WindowCore& core) {
    g_signal_connect(core.web_view, "load-failed", G_CALLBACK(guarded<on_load_failed>), &core);
    g_signal_connect(core.web_view, "load-changed", G_CALLBACK(guarded<on_load_changed>), &core);
    g_signal_connect(core.web_view, "web-process-terminated",
                     G_CALLBACK(guarded<on_web_process_terminated>), &core);
    core.network_monitor = G_OBJECT(g_object_ref(g_network_monitor_get_default()));
    core.network_signal = g_signal_connect(core.network_monitor, "network-changed",
                                           G_CALLBACK(guarded<on_network_changed>), &core);
}

void stop_recovery(WindowCore& core) {
    cancel_retry(core);
    if (core.network_monitor) {
        g_signal_handler_disconnect(core.network_monitor, core.network_signal);
        g_object_unref(core.network_monitor);
        core.network_monitor = nullptr;
    }
}

}  // namespace tovi::shell::detail
