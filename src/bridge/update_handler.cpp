#include "bridge/update_handler.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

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
        // One install at a time: the slot is empty while one runs, but the
        // page deserves to hear why.
        static std::atomic<bool> installing{false};
        if (installing.exchange(true)) {
            responder.reject(json_text(std::string(install_running_message)));
            return true;
        }
        // The install runs on a thread of its own: unpacking, syncing and
        // above all the administrator's password prompt (for as long as the
        // user leaves it open) must not stop the window from drawing, the
        // page from working or a second start from handing over. What it
        // ends with is handed back to the main loop.
        std::thread([app, responder]() mutable {
            // The trial folder the relaunch goes through, if the install
            // set one up.
            std::optional<std::filesystem::path> trial;
            bool restart = false;
            InstallSteps steps{
                [](const updates::AvailableUpdate& u, std::span<const std::uint8_t> bytes) {
                    return updates::verify_package(u, bytes);
                },
                [&trial](const updates::AvailableUpdate& u,
                         std::span<const std::uint8_t> bytes) -> updates::UpdateResult<void> {
                    auto installed = updates::install_on_trial(u, bytes);
                    if (!installed) return tovi::unexpected(installed.error());
                    trial = *installed;
                    return {};
                },
                [&restart] { restart = true; },
                [app]() -> updates::UpdateResult<void> {
                    auto exe = os::current_exe();
                    if (!exe) return updates::update_error(exe.error().message);
                    auto bundle = updates::bundle_path_for(*exe);
                    if (!bundle) return tovi::unexpected(bundle.error());
                    return updates::check_updatable_install(*bundle, app.info().identifier);
                },
            };
            auto done = install_update(app.state<updates::PendingUpdate>(), steps);
            // The responder goes back with the outcome: the page's call
            // belongs to the main thread, down to its last reference.
            app.dispatch([responder = std::move(responder), done = std::move(done), trial,
                          restart](const shell::App& main) {
                if (!done || !restart) {
                    installing = false;
                    if (!done) responder.reject(json_text(done.error()));
                    return;
                }
                // The new version starts under the previous version's
                // watchdog, which puts the previous bundle back if it
                // cannot start.
                if (trial)
                    os::relaunch_through(updates::watchdog_program(*trial),
                                         updates::watchdog_prefix(*trial));
                main.restart();
            });
        }).detach();
        return true;
    }
    return false;
}

}  // namespace tovi::bridge
