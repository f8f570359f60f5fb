#include "app/update_watcher.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/update_journal.h"
#include "os/relaunch.h"
#include "shell/bridge.h"
#include "updates/install/bundle_manifest.h"
#include "updates/release/check.h"
#include "updates/release/download.h"
#include "updates/release/rollout.h"
#include "updates/release/settings.h"
#include "updates/trial/trial.h"
#include "updates/version.h"
#include "updates/watcher/cycle_summary.h"
#include "updates/watcher/last_check.h"
#include "updates/watcher/pending_update.h"
#include "updates/watcher/rollout_position.h"
#include "updates/watcher/update_ready.h"
#include "updates/watcher/watcher.h"

namespace tovi::app {
namespace {

std::int64_t now_unix() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The bundle this program runs from, when it is an updatable install of
// ours: only there does the watcher keep state (a program copied into
// ~/bin must not leave files beside itself).
std::optional<std::filesystem::path> updatable_bundle(const std::string& identifier) {
    auto exe = os::startup_executable();
    if (!exe) return std::nullopt;
    auto bundle = updates::bundle_path_for(*exe);
    if (!bundle || !updates::check_updatable_install(*bundle, identifier)) return std::nullopt;
    return *bundle;
}

// Why a found release is not for this install (yet), if it is not.
std::optional<std::string> held_back(const updates::AvailableUpdate& update) {
    // A release that failed its trial here is not offered again (until a
    // later one replaces it).
    if (!updates::may_offer_release(update.bundle_path, update.version))
        return std::string("it failed its trial here");
    const updates::RolloutField field = updates::decode_rollout(update.manifest);
    if (!field.rollout) return std::nullopt;
    if (!updates::check_updatable_install(update.bundle_path, update.identifier))
        return std::nullopt;  // nothing is downloaded for it anyway
    const updates::RolloutPosition position =
        updates::rollout_position(update.bundle_path, updates::random_rollout_position,
                                  updates::user_rollout_position_file(update.identifier));
    const std::int64_t now = now_unix();
    if (updates::rollout_offers(field.rollout, position.value, now)) return std::nullopt;
    const int reached = static_cast<int>(updates::rolled_out_fraction(*field.rollout, now) * 100);
    return "staged rollout: at " + std::to_string(reached) + "% of installs so far, this one at " +
           std::to_string(static_cast<int>(position.value * 100)) + "%";
}

// At the end of every cycle: the record beside the bundle, one line in the
// journal, and with TOVI_WATCHER_LOG set, "cycle ended: <outcome>" appended
// to that file, so that tests wait for the cycle instead of guessing how
// long it takes.
updates::CycleObserver cycle_observer(std::string identifier) {
    const char* log = std::getenv("TOVI_WATCHER_LOG");
    auto bundle = updatable_bundle(identifier);
    return [identifier = std::move(identifier), bundle = std::move(bundle),
            log_file = std::string(log ? log : "")](const updates::CycleReport& report) {
        const std::string line = updates::cycle_summary(report);
        if (bundle) {
            (void)updates::write_last_check(
                *bundle, updates::LastCheck{now_unix(), updates::describe(report.outcome),
                                            updates::scrubbed_detail(report.version, 80),
                                            updates::scrubbed_detail(report.detail)});
        }
        const bool failed = report.outcome == updates::CycleOutcome::check_failed ||
                            report.outcome == updates::CycleOutcome::download_failed ||
                            report.outcome == updates::CycleOutcome::threw;
        send_to_journal(identifier, line, failed);
        if (log_file.empty()) return;
        if (std::FILE* f = std::fopen(log_file.c_str(), "a")) {
            std::fprintf(f, "cycle ended: %s\n", updates::describe(report.outcome));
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
            return updates::check_for_update(context);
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
        held_back,
    };
    updates::watch_for_updates(app.state<updates::PendingUpdate>(), std::move(steps),
                               cycle_observer(app.info().identifier));
}

}  // namespace tovi::app
