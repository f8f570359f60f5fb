#include "app/setup.h"

#include "app/command_lines.h"
#include "app/update_trial.h"
#include "app/update_watcher.h"
#include "base/start_trace.h"
#include "menu/on_menu.h"
#include "shell/fatal.h"
#include "updates/watcher/pending_update.h"
#include "window/cloud.h"
#include "window/endpoint.h"
#include "window/main_window.h"

namespace tovi::app {

Expected<void, shell::ShellError> setup(const shell::App& app,
                                        const std::optional<url::Url>& frontend_dist) {
    // Owner of the menu items and, finally, the update watcher's handle.
    shell::App owner = app;

    auto endpoint =
        window::resolve_endpoint(window::cloud_url_from_environment(), app.args(), frontend_dist);
    if (!endpoint) shell::fatal(endpoint.error());
    app.manage(window::Cloud{*endpoint});
    // The cloud page may notify the user on the desktop; no other page may.
    app.allow_notifications_from(*endpoint);
    app.manage(updates::PendingUpdate{});

    if (auto made = menu::install_menu(owner); !made) return made;
    base::mark_start_phase("menu");

    if (auto made = window::create_main_window(app, *endpoint); !made) return made;
    base::mark_start_phase("window");
    take_command_lines(app);

    app::watch_trial_health(owner);
    app::start_update_watcher(owner);
    base::mark_start_phase("setup-done");
    return {};
}

}  // namespace tovi::app
