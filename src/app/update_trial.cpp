#include "app/update_trial.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "os/relaunch.h"
#include "shell/command_line.h"
#include "updates/install/bundle_manifest.h"
#include "updates/install/install.h"
#include "updates/release/check.h"
#include "updates/trial/trial.h"
#include "updates/trial/watchdog.h"

namespace tovi::app {
namespace fs = std::filesystem;

namespace {

// Set when the watchdog started this process: the trial it is on.
std::optional<fs::path> supervised_trial;

std::vector<std::string> arguments_after_program() {
    const auto& line = shell::command_line();
    if (line.empty()) return {};
    return {line.begin() + 1, line.end()};
}

}  // namespace

void continue_update_trial() {
    if (const char* trial = std::getenv(updates::trial_environment_variable)) {
        // Ours alone: what this process starts is not on trial.
        supervised_trial = fs::path(trial);
        ::unsetenv(updates::trial_environment_variable);
        return;
    }
    const auto exe = os::startup_executable();
    if (!exe) return;
    auto bundle = updates::bundle_path_for(*exe);
    if (!bundle) return;
    const fs::path trial = updates::trial_folder_for(*bundle);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(trial, ec))) return;
    // A trial in another process's hands (being installed, watched or rolled
    // back) is not this start's to judge: it goes on as any second start,
    // to the running instance.
    if (updates::trial_is_watched(trial)) return;

    auto record = updates::read_trial_record(trial);
    if (!record) {
        // Leave both bundles alone rather than act on a record we cannot read.
        updates::report_trial(record.error().message);
        return;
    }
    if (*record && (*record)->bundle != *bundle) return;  // another path's trial
    std::optional<std::string> version;
    if (auto manifest = updates::read_bundle_manifest(*bundle)) version = manifest->version;
    const bool previous_present =
        fs::exists(fs::symlink_status(updates::previous_bundle_in(trial), ec));

    const auto args = arguments_after_program();
    switch (updates::next_trial_step(*record, version, previous_present)) {
        case updates::TrialStep::none:
            if (!*record) {
                // A trial that ended healthy but whose folder outlived it.
                updates::discard_trial_folder(trial);
            }
            return;
        case updates::TrialStep::sweep:
            if (auto removed = updates::end_trial_healthy(trial); !removed)
                updates::report_trial(removed.error().message);
            return;
        case updates::TrialStep::supervise:
            updates::exec_watchdog(trial, *exe, args);
            // No watchdog to be had: better the previous version than an
            // unsupervised trial.
            [[fallthrough]];
        case updates::TrialStep::roll_back:
            updates::report_trial((*record)->to_version + " did not start; going back to " +
                                  (*record)->from_version);
            if (auto rolled = updates::roll_back_trial(trial, **record); !rolled) {
                updates::report_trial("rollback failed: " + rolled.error().message);
                return;
            }
            updates::exec_program(*exe, args);
            std::_Exit(101);
        case updates::TrialStep::finish_roll_back:
            if (auto finished = updates::finish_roll_back(trial, **record); !finished)
                updates::report_trial(finished.error().message);
            return;
    }
}

void sweep_update_leftovers() {
    const auto exe = os::startup_executable();
    if (!exe) return;
    auto bundle = updates::bundle_path_for(*exe);
    if (!bundle) return;
    // Reading the temporary folder may take a while where it is large.
    std::thread([bundle = *bundle] {
        updates::sweep_trial_leftovers(bundle);
        updates::sweep_install_leftovers(bundle);
    }).detach();
}

void watch_trial_health(const shell::App& app) {
    if (!supervised_trial) return;
    const fs::path trial = *supervised_trial;
    // Healthy means the main loop still turns a while after the window came
    // up: the check is a task on the main loop, queued after the wait.
    std::thread([app, trial] {
        std::this_thread::sleep_for(updates::healthy_after);
        app.dispatch([trial](const shell::App&) {
            // Removing the previous bundle takes a while on a slow disk.
            std::thread([trial] {
                if (auto ended = updates::end_trial_healthy(trial); !ended)
                    updates::report_trial(ended.error().message);
            }).detach();
        });
    }).detach();
}

}  // namespace tovi::app
