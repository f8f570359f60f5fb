// The web context shared by all web views: website data kept in the
// application's own folders (so a signed-in user stays signed in across
// restarts and updates), and downloads saved into the user's Downloads
// folder under names that never overwrite a file.

#include <glib/gstdio.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

#include "shell/download_name.h"
#include "shell/gtk/core.h"

namespace tovi::shell::detail {
namespace {

std::string downloads_folder() {
    if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return dir;
    return (std::filesystem::path(g_get_home_dir()) / "Downloads").string();
}

struct DownloadContext {
    std::weak_ptr<AppCore> app;
    std::string reserved;
};

void release(AppCore& app, const std::string& path) {
    app.reserved_downloads.erase(path);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* ctx = static_cast<DownloadContext*>(data);
    auto app = ctx->app.lock();
    if (!app) return FALSE;
    std::error_code ec;
    std::filesystem::path folder = app->downloads_folder;
    std::filesystem::create_directories(folder, ec);
    // A name counts as taken while another download of ours is about to
    // write it, not only once it exists.
    auto target =
        unique_destination(folder, suggested ? suggested : "", [&](const std::filesystem::path& p) {
            std::error_code e;
            return std::filesystem::exists(std::filesystem::symlink_status(p, e)) ||
                   app->reserved_downloads.count(p.string()) > 0;
        });
    ctx->reserved = target.string();
    app->reserved_downloads.insert(ctx->reserved);
    gchar* uri = g_filename_to_uri(ctx->reserved.c_str(), nullptr, nullptr);
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

void on_download_ended(WebKitDownload*, gpointer data) {
    auto* ctx = static_cast<DownloadContext*>(data);
    if (auto app = ctx->app.lock(); app && !ctx->reserved.empty()) release(*app, ctx->reserved);
}

void delete_context(gpointer data, GClosure*) {
    delete static_cast<DownloadContext*>(data);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* app = static_cast<AppCore*>(data);
    auto* ctx = new DownloadContext{app->weak_from_this(), {}};
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), ctx);
    // "finished" follows "failed" as well, so it ends every download.
    g_signal_connect_data(download, "finished", G_CALLBACK(on_download_ended), ctx, delete_context,
                          GConnectFlags(0));
}

}  // namespace

WebKitWebContext* create_web_context(AppCore& core) {
    const std::string id = core.info.identifier.empty() ? "tovi" : core.info.identifier;
    const auto data_dir = std::filesystem::path(g_get_user_data_dir()) / id;
    const auto cache_dir = std::filesystem::path(g_get_user_cache_dir()) / id;
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);

    WebKitWebsiteDataManager* manager =
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(manager);
    webkit_cookie_manager_set_persistent_storage(cookies, (data_dir / "cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    g_object_unref(manager);

    core.downloads_folder = downloads_folder();
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &core);
    return context;
}

}  // namespace tovi::shell::detail
