#include "app/command_handler.h"

#include "bridge/update_handler.h"

namespace tovi::app {

bool handle_command(const shell::App& app, const shell::Invocation& call,
                    const shell::Responder& responder) {
    return bridge::handle_update_command(app, call, responder);
}

}  // namespace tovi::app
