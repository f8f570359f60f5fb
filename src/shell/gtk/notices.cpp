// The app's desktop notices, sent through its registered GApplication
// (GNotification: the desktop's notification service on the session bus,
// grouped under the app's identifier and icon):
//
// - a finished or failed download names its file, with "Show in Folder";
// - the web notifications of the origins the app allows (the cloud page),
//   which bring their window forward and tell the page when clicked.
//
// The actions come back as the application's own actions ("app.…"), which
// any process on the session bus can activate: they take the number of a
// notice this process sent, never a path or an address.

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "downloads/download_notices.h"
#include "notices/notice_text.h"
#include "shell/callback_guard.h"
#include "shell/gtk/core.h"
#include "shell/opener.h"

namespace tovi::shell::detail {
namespace {

constexpr const char* show_download_action = "show-download";
constexpr const char* web_notification_action = "web-notification";

// Notices whose actions still work: the newest downloads and the page's
// notifications not yet closed. Older ones are forgotten (and withdrawn),
// so a page that never closes its notifications cannot grow the lists.
constexpr std::size_t notices_kept = 64;

// Non-fatal: the notice or the folder is not shown, everything else goes on.
void report(const std::string& message) {
    std::fprintf(stderr, "tovi: notices: %s\n", message.c_str());
}

// Notices need the registered application on the session bus; without one
// (no bus, a start outside a desktop session) they are left out, said once.
GApplication* notifier(AppCore& core) {
    GApplication* application = core.instance ? G_APPLICATION(core.instance) : nullptr;
    if (application && g_application_get_dbus_connection(application)) return application;
    if (!core.said_no_notices) {
        core.said_no_notices = true;
        report("no desktop notices: the app is not registered on a session bus");
    }
    return nullptr;
}

void open_folder(AppCore& core, const std::filesystem::path& folder) {
    Opener* opener = core.registry.try_state<Opener>();
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    if (!opener || !uri) {
        report("cannot open the folder " + folder.string());
    } else if (auto opened = opener->open_url(uri); !opened) {
        report("cannot open the folder " + folder.string() + ": " + opened.error().message);
    }
    g_free(uri);
}

struct FolderRequest {
    std::weak_ptr<AppCore> app;
    std::filesystem::path folder;
};

void on_show_items_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<FolderRequest> request(static_cast<FolderRequest*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
        g_variant_unref(reply);
        return;
    }
    // No file manager answers for the desktop (a plain window manager, a
    // file manager without the interface): the folder opens instead.
    report(std::string("the file manager cannot show the file: ") + error->message);
    g_error_free(error);
    if (auto app = request->app.lock()) open_folder(*app, request->folder);
}

// Shows the file selected in its folder through the desktop's file manager
// (org.freedesktop.FileManager1); a file that is gone (a failed download,
// one moved since) opens its folder.
void show_in_folder(AppCore& core, const std::filesystem::path& path) {
    std::error_code ec;
    const bool exists = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
    GApplication* application = core.instance ? G_APPLICATION(core.instance) : nullptr;
    GDBusConnection* bus = application ? g_application_get_dbus_connection(application) : nullptr;
    gchar* uri = exists ? g_filename_to_uri(path.c_str(), nullptr, nullptr) : nullptr;
    if (!bus || !uri) {
        g_free(uri);
        open_folder(core, path.parent_path());
        return;
    }
    const gchar* uris[] = {uri, nullptr};
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems",
                           g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           10000, nullptr, guarded<on_show_items_done>,
                           new FolderRequest{core.weak_from_this(), path.parent_path()});
    g_free(uri);
}

void on_show_download(GSimpleAction*, GVariant* parameter, gpointer data) {
    auto app = static_cast<std::weak_ptr<AppCore>*>(data)->lock();
    if (!app || !parameter) return;
    auto found = app->download_notices.find(g_variant_get_uint32(parameter));
    if (found != app->download_notices.end()) show_in_folder(*app, found->second);
}

void on_web_notification(GSimpleAction*, GVariant* parameter, gpointer data) {
    auto app = static_cast<std::weak_ptr<AppCore>*>(data)->lock();
    if (!app || !parameter) return;
    auto found = app->web_notices.find(g_variant_get_uint64(parameter));
    if (found == app->web_notices.end()) return;
    // The click is the user's: the window comes forward, then the page hears
    // of it (its click handler may navigate).
    WebKitNotification* notification = found->second.notification;
    if (auto window = found->second.window.lock(); window && window->window)
        (void)Window(window).present();
    webkit_notification_clicked(notification);
}

void delete_weak_app(gpointer data, GClosure*) {
    delete static_cast<std::weak_ptr<AppCore>*>(data);
}

void add_action(AppCore& core, const char* name, const GVariantType* type,
                void (*activate)(GSimpleAction*, GVariant*, gpointer)) {
    GSimpleAction* action = g_simple_action_new(name, type);
    g_signal_connect_data(action, "activate", G_CALLBACK(activate),
                          new std::weak_ptr<AppCore>(core.weak_from_this()), delete_weak_app,
                          GConnectFlags(0));
    g_action_map_add_action(G_ACTION_MAP(core.instance), G_ACTION(action));
    g_object_unref(action);
}

std::string download_notice_id(std::uint32_t number) {
    return "download-" + std::to_string(number);
}

std::string web_notice_id(guint64 id) {
    return "web-notification-" + std::to_string(id);
}

void forget_web_notice(AppCore& core, guint64 id, bool withdraw) {
    auto found = core.web_notices.find(id);
    if (found == core.web_notices.end()) return;
    WebKitNotification* notification = found->second.notification;
    core.web_notices.erase(found);
    g_signal_handlers_disconnect_by_data(notification, &core);
    g_object_unref(notification);
    if (withdraw && core.instance)
        g_application_withdraw_notification(G_APPLICATION(core.instance),
                                            web_notice_id(id).c_str());
}

// The page closed its notification (or replaced it by one of the same tag).
void on_notification_closed(WebKitNotification* notification, gpointer data) {
    forget_web_notice(*static_cast<AppCore*>(data), webkit_notification_get_id(notification), true);
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
    auto* window = static_cast<WindowCore*>(data);
    auto app = window->app.lock();
    // Handled in every case: WebKit's own way of showing it would be a
    // second route, outside the app's notices.
    if (!app) return TRUE;
    GApplication* application = notifier(*app);
    if (!application) return TRUE;
    const guint64 id = webkit_notification_get_id(notification);
    const char* title = webkit_notification_get_title(notification);
    const char* body = webkit_notification_get_body(notification);
    const notices::NoticeText text =
        notices::web_notice(title ? title : "", body ? body : "", app->info.name);

    GNotification* notice = g_notification_new(text.title.c_str());
    if (!text.body.empty())
        g_notification_set_body(notice, notices::notification_body(text.body).c_str());
    g_notification_set_default_action_and_target_value(
        notice, (std::string("app.") + web_notification_action).c_str(), g_variant_new_uint64(id));
    g_application_send_notification(application, web_notice_id(id).c_str(), notice);
    g_object_unref(notice);

    if (app->web_notices.count(id) == 0) {
        if (app->web_notices.size() >= notices_kept)
            forget_web_notice(*app, app->web_notices.begin()->first, true);
        std::weak_ptr<WindowCore> owner;
        for (const auto& w : app->windows)
            if (w.get() == window) owner = w;
        app->web_notices[id] = WebNotice{owner, WEBKIT_NOTIFICATION(g_object_ref(notification))};
        g_signal_connect(notification, "closed", G_CALLBACK(guarded<on_notification_closed>),
                         app.get());
    }
    return TRUE;
}

// A page asks to notify (WebKit lets it only from a click or key press, and
// only from the top document: a frame of another origin is denied before
// it gets here). The top document of an allowed origin already may; asking
// again is granted, so that the page's own view of the permission stays
// true. Every other page is denied. Other permissions keep WebKit's own
// answer (denied).
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                               gpointer data) {
    if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
    auto app = static_cast<WindowCore*>(data)->app.lock();
    const char* uri = webkit_web_view_get_uri(view);
    auto page = url::parse(uri ? uri : "");
    const auto origin = page ? page->origin() : std::nullopt;
    bool allowed = false;
    if (app && origin) {
        for (const std::string& o : app->notification_origins)
            allowed = allowed || o == origin->serialize();
    }
    if (allowed)
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

void initialize_permissions(AppCore& core) {
    if (!core.web_context) return;
    GList* allowed = nullptr;
    for (const std::string& origin : core.notification_origins)
        allowed = g_list_prepend(allowed, webkit_security_origin_new_for_uri(origin.c_str()));
    webkit_web_context_initialize_notification_permissions(core.web_context, allowed, nullptr);
    g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

void on_initialize_permissions(WebKitWebContext*, gpointer data) {
    initialize_permissions(*static_cast<AppCore*>(data));
}

}  // namespace

void add_notice_actions(AppCore& core) {
    if (!core.instance) return;
    add_action(core, show_download_action, G_VARIANT_TYPE_UINT32, guarded<on_show_download>);
    add_action(core, web_notification_action, G_VARIANT_TYPE_UINT64, guarded<on_web_notification>);
}

void watch_notification_permissions(AppCore& core, WebKitWebContext* context) {
    g_signal_connect(context, "initialize-notification-permissions",
                     G_CALLBACK(guarded<on_initialize_permissions>), &core);
}

void allow_notifications(AppCore& core, const url::Url& url) {
    // An opaque origin (a local file) is no one's to trust.
    const auto origin = url.origin();
    if (!origin) {
        report("notifications are not allowed for " + url.href() + ": it has no origin");
        return;
    }
    core.notification_origins.push_back(origin->serialize());
    initialize_permissions(core);
}

void watch_web_notifications(WindowCore& window) {
    g_signal_connect(window.web_view, "show-notification",
                     G_CALLBACK(guarded<on_show_notification>), &window);
    g_signal_connect(window.web_view, "permission-request",
                     G_CALLBACK(guarded<on_permission_request>), &window);
}

void forget_web_notices(AppCore& core, const WindowCore& window) {
    std::vector<guint64> ids;
    for (const auto& [id, notice] : core.web_notices) {
        auto owner = notice.window.lock();
        if (!owner || owner.get() == &window) ids.push_back(id);
    }
    for (guint64 id : ids) forget_web_notice(core, id, true);
}

void notify_download(AppCore& core, const std::filesystem::path& path, const GError* failure) {
    GApplication* application = notifier(core);
    if (!application) return;
    gchar* name = g_filename_display_basename(path.c_str());
    gchar* folder = g_filename_display_basename(path.parent_path().c_str());
    const notices::NoticeText text = failure
                                         ? downloads::download_failed_notice(name, failure->message)
                                         : downloads::download_finished_notice(name, folder);
    g_free(name);
    g_free(folder);

    const std::uint32_t number = core.next_download_notice++;
    if (core.download_notices.size() >= notices_kept) {
        const auto oldest = core.download_notices.begin();
        g_application_withdraw_notification(application, download_notice_id(oldest->first).c_str());
        core.download_notices.erase(oldest);
    }
    core.download_notices[number] = path;

    GNotification* notice = g_notification_new(text.title.c_str());
    g_notification_set_body(notice, notices::notification_body(text.body).c_str());
    const std::string action = std::string("app.") + show_download_action;
    g_notification_set_default_action_and_target_value(notice, action.c_str(),
                                                       g_variant_new_uint32(number));
    g_notification_add_button_with_target_value(notice, "Show in Folder", action.c_str(),
                                                g_variant_new_uint32(number));
    g_application_send_notification(application, download_notice_id(number).c_str(), notice);
    g_object_unref(notice);
}

}  // namespace tovi::shell::detail
