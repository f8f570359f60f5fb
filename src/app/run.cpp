#include "app/run.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/command_handler.h"
#include "app/context.h"
#include "app/desktop_options.h"
#include "app/setup.h"
#include "app/update_trial.h"
#include "base/start_trace.h"
#include "bridge/page_access.h"
#include "opener/opener.h"
#include "shell/app.h"
#include "shell/bridge.h"
#include "shell/fatal.h"
#include "updates/release/settings.h"

namespace tovi::app {
namespace {

constexpr const char* updater_component_name = "updater";

// Reads and validates the updater section when the App is built; the
// settings stay with the App for the check, download and verification.
shell::Component updater_component(std::shared_ptr<const Context> context) {
    return shell::Component{
        updater_component_name,
        [context = std::move(context)](const shell::App& app) -> Expected<void, shell::ShellError> {
            auto settings = updates::parse_updater_settings(context->record.document);
            if (!settings) return unexpected(shell::ShellError{settings.error().message});
            app.manage(std::move(*settings));
            return {};
        }};
}

}  // namespace

void run() {
    base::mark_start_phase("main");
    // The libraries' settings go into the environment, which is not safe
    // to change once another thread may read it: the first threads start
    // below.
    shell::choose_library_settings();
    // --help, --version, --register, --unregister: answered without a
    // window, before anything else starts.
    answer_desktop_options();
    // Before anything can fail on a new version's account.
    continue_update_trial();
    sweep_update_leftovers();
    base::mark_start_phase("trial-check");

    // Filled at step 6; the components read it when they are initialised
    // during the build, after it is there.
    auto context = std::make_shared<Context>();

    shell::AppBuilder builder;
    builder.component(opener::opener_component());
    builder.component(updater_component(context));
    builder.command_handler(handle_command);
    builder.setup([context](const shell::App& app) {
        return setup(app, context->record.frontend_dist_url());
    });

    *context = create_compiled_context();
    base::mark_start_phase("configuration");

    auto app = builder.build(shell::AppInfo{
        .name = context->record.product_name.empty() ? context->package.name
                                                     : context->record.product_name,
        .identifier = context->record.identifier,
        .icon_rgba = context->icon,
        .icon_width = config::icon_width,
        .icon_height = config::icon_height,
        .version = context->package.version,
        .icon_pngs = icon_pngs(),
    });
    if (!app) shell::fatal("error while building the Tovi app: " + app.error().message);
    // Every page call is decided by the compiled-in access policy.
    shell::install_page_bridge(*app, bridge::access_check(context->access_policy));

    int status = app->run([](const shell::App&, shell::RunEvent) {});
    // Background threads (the update watcher) may still be inside shared
    // state; ending without static destructors keeps them from racing one.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace tovi::app
