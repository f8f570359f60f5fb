/*
 * Stops the process, naming the type that state() found unregistered.
 */
#include "shell/state.h"

#include "shell/fatal.h"

namespace tovi::shell {

void StateRegistry::missing_state(const std::string& type) {
    fatal("state() called before manage() for " + type);
}

}  // namespace tovi::shell
