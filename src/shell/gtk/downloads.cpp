// Downloads of every web view: held to the app's download limit, then saved
// into the user's Downloads folder under names that never overwrite a file,
// and told on the desktop when they end (notices.cpp).
//
// WebKit says neither which frame nor whether a user gesture started a
// download ("download-started" carries the request and the web view only),
// so the limit applies to all of them alike. Downloads from a frame's
// response are judged earlier, where WebKit does tell the frame
// (page_limits.cpp).

#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "downloads/download_name.h"
#include "downloads/user_dirs.h"
#include "os/read_file.h"
#include "shell/callback_guard.h"
#include "shell/gtk/core.h"

namespace tovi::shell::detail {
namespace {

struct DownloadContext {
    std::weak_ptr<AppCore> app;
    std::string reserved;
    GError* failure = nullptr;
};

// A download of ours holds two names until it ends: its own and the
// working name WebKit writes into first.
void reserve(AppCore& app, const std::string& path) {
    app.reserved_downloads.insert(path);
    app.reserved_downloads.insert(downloads::working_name(path).string());
}

void release(AppCore& app, const std::string& path) {
    app.reserved_downloads.erase(path);
    app.reserved_downloads.erase(downloads::working_name(path).string());
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* ctx = static_cast<DownloadContext*>(data);
    auto app = ctx->app.lock();
    if (!app) return FALSE;
    std::error_code ec;
    std::filesystem::path folder = app->downloads_folder;
    std::filesystem::create_directories(folder, ec);
    // A name counts as taken while another download of ours is about to
    // write it, not only once it exists; unique_destination asks about the
    // working name too.
    auto target = downloads::unique_destination(
        folder, suggested ? suggested : "", [&](const std::filesystem::path& p) {
            std::error_code e;
            return std::filesystem::exists(std::filesystem::symlink_status(p, e)) ||
                   app->reserved_downloads.count(p.string()) > 0;
        });
    ctx->reserved = target.string();
    reserve(*app, ctx->reserved);
    gchar* uri = g_filename_to_uri(ctx->reserved.c_str(), nullptr, nullptr);
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

void on_download_failed(WebKitDownload*, GError* error, gpointer data) {
    auto* ctx = static_cast<DownloadContext*>(data);
    if (!ctx->failure && error) ctx->failure = g_error_copy(error);
}

// WebKit ends a download whose server hung up early as finished when the
// connection's end was the body's (HTTP/1.0). The length the response
// announced tells: fewer bytes than that is a failure, and the part saved is
// no file of the user's. A response with a content coding announces the
// length of the coded body, so it is not compared.
GError* cut_short(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    if (!response) return nullptr;
    const guint64 announced = webkit_uri_response_get_content_length(response);
    const guint64 received = webkit_download_get_received_data_length(download);
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* coding =
        headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
    if (announced == 0 || received >= announced ||
        (coding && g_ascii_strcasecmp(coding, "identity") != 0))
        return nullptr;
    return g_error_new(WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_NETWORK,
                       "The server sent %" G_GUINT64_FORMAT " of %" G_GUINT64_FORMAT " bytes.",
                       received, announced);
}

void on_download_ended(WebKitDownload* download, gpointer data) {
    auto* ctx = static_cast<DownloadContext*>(data);
    auto app = ctx->app.lock();
    // A download without a destination never started writing (one over the
    // limit, cancelled at once): there is nothing to tell the user.
    if (!app || ctx->reserved.empty()) return;
    if (!ctx->failure && (ctx->failure = cut_short(download))) {
        if (g_remove(ctx->reserved.c_str()) != 0 && errno != ENOENT)
            std::fprintf(stderr, "tovi: downloads: cannot remove the incomplete %s: %s\n",
                         ctx->reserved.c_str(), g_strerror(errno));
    }
    release(*app, ctx->reserved);
    notify_download(*app, ctx->reserved, ctx->failure);
}

void delete_context(gpointer data, GClosure*) {
    auto* ctx = static_cast<DownloadContext*>(data);
    if (ctx->failure) g_error_free(ctx->failure);
    delete ctx;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* app = static_cast<AppCore*>(data);
    if (!app->download_limit.admit(page_limits::Clock::now())) {
        // Cancelled before a destination is chosen: no file is made.
        webkit_download_cancel(download);
        return;
    }
    auto* ctx = new DownloadContext{app->weak_from_this(), {}};
    g_signal_connect(download, "decide-destination", G_CALLBACK(guarded<on_decide_destination>),
                     ctx);
    g_signal_connect(download, "failed", G_CALLBACK(guarded<on_download_failed>), ctx);
    // "finished" follows "failed" as well, so it ends every download; it
    // outlives the other handlers, so it owns the context.
    g_signal_connect_data(download, "finished", G_CALLBACK(guarded<on_download_ended>), ctx,
                          delete_context, GConnectFlags(0));
}

// The folder the user named in user-dirs.dirs, read with our own reader:
// GLib's g_get_user_special_dir reads the file with a plain open, which a
// FIFO planted there blocks for good, at every start. A link is followed
// (dotfile managers link the file into place); its target must be a file.
std::string downloads_folder() {
    const std::filesystem::path home = g_get_home_dir();
    const std::filesystem::path file =
        std::filesystem::path(g_get_user_config_dir()) / "user-dirs.dirs";
    constexpr std::size_t max_bytes = 64 * 1024;
    auto text = os::read_regular_file(file, max_bytes, os::FinalLink::follow);
    if (text) {
        if (auto named = downloads::download_dir_from_user_dirs(*text, home))
            return named->string();
    } else if (text.error().failure != os::ReadFileFailure::missing) {
        std::fprintf(stderr, "tovi: downloads: ignored %s, which %s\n", file.c_str(),
                     text.error().reason.c_str());
    }
    return (home / "Downloads").string();
}

}  // namespace

void watch_downloads(AppCore& core, WebKitWebContext* context) {
    core.downloads_folder = downloads_folder();
    g_signal_connect(context, "download-started", G_CALLBACK(guarded<on_download_started>), &core);
}

}  // namespace tovi::shell::detail
