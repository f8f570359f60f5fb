#pragma once
// Links given on command lines (window/links.h): this process's own, and
// each command line a second start hands over, which also brings the main
// window to the front. Part of setup, once the main window exists.

#include "shell/app.h"

namespace tovi::app {

void take_command_lines(const shell::App& app);

}  // namespace tovi::app
