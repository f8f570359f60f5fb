#pragma once
// Starts the update watcher on the App: the check reads the registered
// updater settings at every cycle, found packages are downloaded and
// verified, stored in the registered PendingUpdate, and announced to the
// page as shell-update-ready. The running version is the App's (the
// package information's). The last step of setup.

#include "shell/app.h"

namespace tovi::app {

void start_update_watcher(const shell::App& app);

}  // namespace tovi::app
