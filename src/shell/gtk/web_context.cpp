// The web context shared by all web views: website data kept in the
// application's own folders (so a signed-in user stays signed in across
// restarts and updates), readable by this user alone.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

#include "page_limits/private_folder.h"
#include "shell/gtk/core.h"

namespace tovi::shell::detail {

std::filesystem::path data_folder(const AppCore& core) {
    const std::string id = core.info.identifier.empty() ? "tovi" : core.info.identifier;
    return std::filesystem::path(g_get_user_data_dir()) / id;
}

WebKitWebContext* create_web_context(AppCore& core) {
    const std::string id = core.info.identifier.empty() ? "tovi" : core.info.identifier;
    const auto data_dir = data_folder(core);
    const auto cache_dir = std::filesystem::path(g_get_user_cache_dir()) / id;
    const auto cookie_file = data_dir / "cookies.sqlite";
    // Sessions and cookies live here. The folders are made (or tightened)
    // before WebKit's processes start and write into them; the cookie
    // database is made 0600 first because its writer would make it 0644.
    // A folder that cannot be made is WebKit's to report when it writes: the
    // window still works, only without keeping its data.
    (void)page_limits::make_private_folder(data_dir);
    (void)page_limits::make_private_folder(cache_dir);
    (void)page_limits::make_private_file(cookie_file);

    WebKitWebsiteDataManager* manager =
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(manager);
    webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    g_object_unref(manager);

    watch_downloads(core, context);
    watch_notification_permissions(core, context);
    return context;
}

}  // namespace tovi::shell::detail
