#pragma once
// The update trial: a new version is on trial from the swap until it has
// run healthy for a while. Until then the previous bundle is kept beside the
// bundle (trial_record.h shows where), and a new version that cannot start
// is replaced by it again, by the watchdog that started it (watchdog.h) or,
// after a crash of everything, by the next start.
//
//   install_on_trial     the old version: record, install, keep the previous
//   next_trial_step      any start: what the record and the bundle call for
//   roll_back_trial      the previous bundle back in place, the release bad
//   end_trial_healthy    the new version proved itself: drop the previous
//   discard_trial_folder, sweep_trial_leftovers   removal off the start's time

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "updates/install/install.h"
#include "updates/release/available_update.h"
#include "updates/trial/trial_record.h"
#include "updates/update_error.h"

namespace tovi::updates {

// Healthy: the main window shown and the main loop still running this long
// afterwards.
inline constexpr std::chrono::seconds healthy_after{10};

// A new version that has not turned healthy this long after the watchdog
// started it is ended and rolled back as if it had crashed: one that hangs
// or spins before its main loop would otherwise keep the watchdog, and the
// user, waiting for ever. A slow machine's cold first start (GTK, WebKit's
// processes, fonts) takes a few seconds, ten or fifteen on an old disk;
// with the ten healthy seconds on top, a minute leaves such a start three
// times what it needs, and a minute is about as long as someone who just
// pressed "install" waits for the window before giving up on it.
inline constexpr std::chrono::seconds trial_deadline{60};

// After the deadline the new version gets SIGTERM, which the app takes as
// Quit (window state and website data written); one that is still there
// this much later gets SIGKILL.
inline constexpr std::chrono::seconds trial_end_grace{5};

// Whole seconds that replace trial_deadline, read by the watchdog: tests
// reach the deadline without waiting a minute. Unset, or not a number from
// 1 to 86400: trial_deadline.
inline constexpr const char* trial_deadline_variable = "TOVI_TRIAL_DEADLINE";

// Starts of the new version before the previous one comes back: the
// watchdog's start, and one more after a crash of everything cut the first
// trial short.
inline constexpr int max_trial_starts = 2;

// Set by the watchdog for the version it starts: the trial folder. Tells the
// new version that it is on trial and supervised.
inline constexpr const char* trial_environment_variable = "TOVI_UPDATE_TRIAL";

// The program in the previous bundle that watches the trial.
inline constexpr const char* watchdog_program_name = "tovi-swap";

// Failures that cost the user nothing now, on standard error ("update
// trial: ..."): the shell keeps no log file of its own.
void report_trial(const std::string& line);

// Installs `update` over its bundle and keeps the previous bundle for a
// trial. Answers the trial folder, or nothing where no trial is possible
// (the bundle has no watchdog, its folder is not the user's to write, or the
// administrator's route installed): the update is then installed as
// install_package does. On failure nothing of the trial is left.
UpdateResult<std::optional<std::filesystem::path>> install_on_trial(
    const AvailableUpdate& update, std::span<const std::uint8_t> bytes,
    const InstallOperations& operations = system_install_operations());

enum class TrialStep {
    none,              // nothing to do (no record, or nothing safe to do)
    sweep,             // no live trial: remove the trial folder
    supervise,         // the new version is on trial without a watchdog
    roll_back,         // the new version has had its starts, or a rollback was cut short
    finish_roll_back,  // the previous version is back; record the release, clean up
};

// What a start does about a trial, from the record (nothing: none), the
// version in the bundle's manifest (nothing: unreadable) and whether the
// previous bundle is there.
TrialStep next_trial_step(const std::optional<TrialRecord>& record,
                          const std::optional<std::string>& bundle_version, bool previous_present);

// Puts the previous bundle back at the record's bundle path (one exchange
// of names, synced), records the new version as bad and removes the trial
// folder with the failed bundle. Each step is recorded first, so that a
// rollback cut short is finished by the next start.
UpdateResult<void> roll_back_trial(const std::filesystem::path& trial_folder, TrialRecord record);

// The part of a rollback after the exchange: the bad-release record, then
// the trial folder.
UpdateResult<void> finish_roll_back(const std::filesystem::path& trial_folder,
                                    const TrialRecord& record);

// The record goes first (from then on no start rolls back), then the
// previous bundle and the trial folder.
UpdateResult<void> end_trial_healthy(const std::filesystem::path& trial_folder);

// Removes a trial folder that outlived its trial (or any trial folder that
// is not to be judged): moved aside at once, removed by a detached process.
void discard_trial_folder(const std::filesystem::path& trial_folder);

// Removes, by detached processes, what removals of trial folders beside
// `bundle` left when they were cut short (their folders moved aside).
void sweep_trial_leftovers(const std::filesystem::path& bundle);

// Whether the watcher may offer `version` for the bundle: not the version
// recorded as bad. A newer version than the bad one clears the record.
bool may_offer_release(const std::filesystem::path& bundle, const std::string& version);

}  // namespace tovi::updates
