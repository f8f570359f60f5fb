#include "app/update_watcher.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/bridge.h"
#include "updates/install/bundle_manifest.h"
#include "updates/release/check.h"
#include "updates/release/download.h"
#include "updates/release/settings.h"
#include "updates/trial/trial.h"
#include "updates/version.h"
#include "updates/watcher/pending_update.h"
#include "updates/watcher/update_ready.h"
#include "updates/watcher/watcher.h"

namespace tovi::app {
namespace {

// TOVI_WATCHER_LOG names a file that gets "cycle ended: <outcome>" at the end
// of every watcher cycle, so that tests wait for the cycle instead of
// guessing how long it takes. Unset or empty: nothing is written.
updates::CycleObserver cycle_log() {
    const char* path = std::getenv("TOVI_WATCHER_LOG");
    if (path == nullptr || *path == '\0') return {};
    return [file = std::string(path)](updates::CycleOutcome outcome) {
        if (std::FILE* f = std::fopen(file.c_str(), "a")) {
            std::fprintf(f, "cycle ended: %s\n", updates::describe(outcome));
            std::fclose(f);
        }
    };
}

}  // namespace

void start_update_watcher(const shell::App& app) {
    // The package information holds the record's semantic version, checked
    // when the context was made; without one there is nothing to compare.
    auto parsed = updates::parse_version(app.info().version);
    if (!parsed) return;
    updates::Version running_version = *parsed;
    updates::WatcherSteps steps{
        [app, running_version]() {
            updates::CheckContext context;
            context.settings = app.state<updates::UpdaterSettings>();
            context.running_version = running_version;
            context.identifier = app.info().identifier;
            auto found = updates::check_for_update(context);
            // A release that failed its trial here is not offered again
            // (until a later one replaces it).
            if (found && *found &&
                !updates::may_offer_release((*found)->bundle_path, (*found)->version))
                return decltype(found)(std::optional<updates::AvailableUpdate>{});
            return found;
        },
        [](const updates::AvailableUpdate& update) -> updates::UpdateResult<updates::PackageBytes> {
            // A folder that is not an install of ours is checked, never fed:
            // install_update would refuse the package anyway.
            if (auto updatable =
                    updates::check_updatable_install(update.bundle_path, update.identifier);
                !updatable)
                return tovi::unexpected(updatable.error());
            return updates::download_package(update);
        },
        [app](const updates::ShellUpdateReady& event) {
            // A refused emit is dropped like every other failure of a cycle.
            (void)shell::emit_event(app, updates::update_ready_event, updates::to_json(event));
        },
    };
    updates::watch_for_updates(app.state<updates::PendingUpdate>(), std::move(steps), cycle_log());
}

}  // namespace tovi::app
