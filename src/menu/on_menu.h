#pragma once
// Menu events of the application, turned into actions on the main window's
// page (see commands.h), and the setup step that puts the menu in place.

#include "base/expected.h"
#include "shell/app.h"
#include "shell/error.h"
#include "shell/menu.h"

namespace tovi::menu {

// Without a window `main` nothing happens; unknown ids are ignored; errors
// of navigation, evaluation and reload are dropped.
void on_menu(const shell::App& app, shell::MenuEvent event);

// Builds the menu bar, installs it application-wide and hands every menu
// event to on_menu. An error leaves no hook registered.
Expected<void, shell::ShellError> install_menu(const shell::App& app);

}  // namespace tovi::menu
