/*
 * Prints the message on stderr and ends at once with status 101, skipping atexit handlers and
 * destructors.
 */
#include "shell/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace tovi::shell {

void fatal(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::_Exit(fatal_exit_status);
}

}  // namespace tovi::shell
