#pragma once
// The running program's part in an update trial (updates/trial/trial.h):
// at start, whatever a trial record calls for; once the main window has
// run healthy for a while, the end of the trial.

#include "shell/app.h"

namespace tovi::app {

// First thing at start, before the configuration is read: a new version
// that a crash of everything left on trial hands itself to the watchdog
// (exec), or goes back to the previous version after its last start; a
// previous version finishes a rollback that was cut short. Returns when
// this process should simply go on.
void continue_update_trial();

// Right after continue_update_trial: what cut-short installs and removals
// left beside the bundle and in the temporary folder is removed, off the
// main thread, by detached processes.
void sweep_update_leftovers();

// Once the main window is up: if this process is a version on trial, the
// trial ends healthy after updates::healthy_after of a running main loop,
// off the main thread.
void watch_trial_health(const shell::App& app);

}  // namespace tovi::app
