#pragma once
// The application's command handler for pending_update and install_update,
// on the shell's App: the slot is the registered PendingUpdate, the package
// is verified with verify_package, installed with install_package, and the
// restart is the App's. The install runs off the main thread and answers
// (or restarts) through the main loop.

#include "shell/app.h"
#include "shell/invoke.h"

namespace tovi::bridge {

// Answers the two commands and returns false for every other name.
bool handle_update_command(const shell::App& app, const shell::Invocation& call,
                           const shell::Responder& responder);

}  // namespace tovi::bridge
