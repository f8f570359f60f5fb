#pragma once
// Settings the shell makes for the libraries it runs on (WebKit's renderer,
// GTK's GL) through their environment variables, before they start. They
// are choices for this process, not the user's: the programs the shell
// starts (the browser a link opens in, the relaunched shell, helpers) get
// the environment the shell was started with, so that they make their own.

#include <vector>

namespace tovi::os {

// Sets `name` to `value` unless the user has set it; a user's own setting
// always wins. Returns whether it was set here. Call before any thread
// starts: the environment is not safe to change beside readers.
bool set_for_own_libraries(const char* name, const char* value);

// The environment for a child (a null-terminated array, as exec takes it):
// ours without the variables set_for_own_libraries set. The pointers are
// the environment's own strings; use it before the environment changes.
std::vector<char*> environment_for_children();

}  // namespace tovi::os
