#include "bridge/update_handler.h"

#include "bridge/update_commands.h"
#include "os/process.h"
#include "os/relaunch.h"
#include "updates/install/bundle_manifest.h"
#include "updates/install/install.h"
#include "updates/release/check.h"
#include "updates/release/verify_update.h"
#include "updates/trial/trial.h"
#include "updates/trial/watchdog.h"
#include "updates/watcher/pending_update.h"

namespace tovi::bridge {

namespace {

// Error texts may carry paths, which need not be UTF-8.
std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

bool handle_update_command(const shell::App& app, const shell::Invocation& call,
                           const shell::Responder& responder) {
    if (call.command == "pending_update") {
        responder.resolve(json_text(pending_update(app.state<updates::PendingUpdate>())));
        return true;
    }
    if (call.command == "install_update") {
        InstallSteps steps{
            [](const updates::AvailableUpdate& u, std::span<const std::uint8_t> bytes) {
                return updates::verify_package(u, bytes);
            },
            [](const updates::AvailableUpdate& u,
               std::span<const std::uint8_t> bytes) -> updates::UpdateResult<void> {
                auto trial = updates::install_on_trial(u, bytes);
                if (!trial) return tovi::unexpected(trial.error());
                // The new version starts under the previous version's
                // watchdog, which puts the previous bundle back if it
                // cannot start.
                if (*trial)
                    os::relaunch_through(updates::watchdog_program(**trial),
                                         updates::watchdog_prefix(**trial));
                return {};
            },
            [app] { app.restart(); },
            [app]() -> updates::UpdateResult<void> {
                auto exe = os::current_exe();
                if (!exe) return updates::update_error(exe.error().message);
                auto bundle = updates::bundle_path_for(*exe);
                if (!bundle) return tovi::unexpected(bundle.error());
                return updates::check_updatable_install(*bundle, app.info().identifier);
            },
        };
        auto done = install_update(app.state<updates::PendingUpdate>(), steps);
        if (!done) responder.reject(json_text(done.error()));
        return true;
    }
    return false;
}

}  // namespace tovi::bridge
