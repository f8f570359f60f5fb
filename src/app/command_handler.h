#pragma once
// The application's command handler: the page commands pending_update and
// install_update (bridge/update_handler.h); other names are not handled.

#include "shell/invoke.h"

namespace tovi::app {

bool handle_command(const shell::App& app, const shell::Invocation& call,
                    const shell::Responder& responder);

}  // namespace tovi::app
