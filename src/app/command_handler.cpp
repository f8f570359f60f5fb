#include "app/command_handler.h"

namespace tovi::app {

bool handle_command(const shell::App&, const shell::Invocation&, const shell::Responder&) {
    return false;
}

}  // namespace tovi::app
