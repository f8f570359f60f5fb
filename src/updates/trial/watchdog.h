#pragma once
// The watchdog: a small process, run from the previous bundle kept in the
// trial folder (so never from the bundle path it may have to replace), that
// starts the new version and stays until the trial is decided.
//
// - The new version turns healthy (it removes the trial record): the
//   watchdog leaves, and the new version runs on.
// - The new version ends before that with a status other than 0, by a
//   signal, or cannot be executed at all: the watchdog puts the previous
//   bundle back, records the release as bad and becomes the previous
//   version (exec, same arguments).
// - The new version has not turned healthy by the trial's deadline (it
//   hangs or spins before its main loop): the watchdog ends it (SIGTERM,
//   SIGKILL after a grace) and rolls back as after a crash.
// - The new version ends with status 0 (the user quit at once): no verdict;
//   the next start continues the trial.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tovi::updates {

// Watches the trial in `trial_folder` over `program` (the bundle's
// executable) started with `args` (without the program name). Returns the
// watchdog's exit status when it leaves; never returns when it becomes the
// previous version or, without a trial to watch, the program itself.
int watch_trial(const std::filesystem::path& trial_folder, const std::filesystem::path& program,
                const std::vector<std::string>& args);

// trial_deadline, or what trial_deadline_variable says in this process's
// environment.
std::chrono::seconds trial_deadline_in_effect();

// The trial's watch lock, held for as long as the returned descriptor is
// open (close-on-exec: a program exec'd after it holds nothing): -1 when
// another process holds it, -2 when there is no lock to be had. The
// watchdog holds it while it watches, the install while it sets a trial
// up.
int take_watch_lock(const std::filesystem::path& trial_folder);

// Whether the trial is in someone's hands right now (its watch lock is
// held): being set up by the install, or watched. A second start of the app
// meanwhile is no start of the trial and no judge of it: it leaves the
// trial alone and hands over to the running instance.
bool trial_is_watched(const std::filesystem::path& trial_folder);

// The watchdog program of a trial: the previous version's.
std::filesystem::path watchdog_program(const std::filesystem::path& trial_folder);

// The watchdog's command line: `watch TRIAL_FOLDER -- PROGRAM ARGS...`
// (the part before PROGRAM alone from watchdog_prefix), and back.
std::vector<std::string> watchdog_prefix(const std::filesystem::path& trial_folder);
std::vector<std::string> watchdog_arguments(const std::filesystem::path& trial_folder,
                                            const std::filesystem::path& program,
                                            const std::vector<std::string>& args);
struct WatchdogRequest {
    std::filesystem::path trial_folder;
    std::filesystem::path program;
    std::vector<std::string> args;
};
bool parse_watchdog_arguments(const std::vector<std::string>& arguments, WatchdogRequest& out);

// Hands this process over to the watchdog of the trial (exec). Returns only
// when that cannot be done.
void exec_watchdog(const std::filesystem::path& trial_folder, const std::filesystem::path& program,
                   const std::vector<std::string>& args);

// Replaces this process with `program` and `args`; returns only on failure.
void exec_program(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace tovi::updates
