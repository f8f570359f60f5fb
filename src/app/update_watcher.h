#pragma once
// Starts the update watcher on the App: the check reads the registered
// updater settings at every cycle, found packages are downloaded and
// verified, stored in the registered PendingUpdate, and announced to the
// page as shell-update-ready. The last step of setup.

#include "shell/app.h"
#include "updates/version.h"

namespace tovi::app {

void start_update_watcher(const shell::App& app, updates::Version running_version);

}  // namespace tovi::app
