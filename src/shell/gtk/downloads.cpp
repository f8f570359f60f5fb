// Downloads of every web view: held to the app's download limit, then saved
// into the user's Downloads folder under names that never overwrite a file.
//
// WebKit says neither which frame nor whether a user gesture started a
// download ("download-started" carries the request and the web view only),
// so the limit applies to all of them alike. Downloads from a frame's
// response are judged earlier, where WebKit does tell the frame
// (page_requests.cpp).

#include <glib/gstdio.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

#include "shell/callback_guard.h"
#include "shell/download_name.h"
#include "shell/gtk/core.h"

namespace tovi::shell::detail {
namespace {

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
    if (!app->download_limit.admit(Clock::now())) {
        // Cancelled before a destination is chosen: no file is made.
        webkit_download_cancel(download);
        return;
    }
    auto* ctx = new DownloadContext{app->weak_from_this(), {}};
    g_signal_connect(download, "decide-destination", G_CALLBACK(guarded<on_decide_destination>),
                     ctx);
    // "finished" follows "failed" as well, so it ends every download.
    g_signal_connect_data(download, "finished", G_CALLBACK(guarded<on_download_ended>), ctx,
                          delete_context, GConnectFlags(0));
}

std::string downloads_folder() {
    if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return dir;
    return (std::filesystem::path(g_get_home_dir()) / "Downloads").string();
}

}  // namespace

void watch_downloads(AppCore& core, WebKitWebContext* context) {
    core.downloads_folder = downloads_folder();
    g_signal_connect(context, "download-started", G_CALLBACK(guarded<on_download_started>), &core);
}

}  // namespace tovi::shell::detail
