#pragma once
// The application's command handler: the page commands pending_update and
// install_update. Until they are wired to the bridge it knows no command,
// so every call is rejected as not found.

#include "shell/invoke.h"

namespace tovi::app {

bool handle_command(const shell::App& app, const shell::Invocation& call,
                    const shell::Responder& responder);

}  // namespace tovi::app
