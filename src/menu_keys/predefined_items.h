#pragma once
// What the shell gives the predefined menu items on this desktop: a label
// and a shortcut for each kind (the table in shell/menu.h). Plain data, so
// the table is checked without a display; the GTK menu bar turns the
// accelerators into keys.

#include <optional>
#include <string>
#include <string_view>

#include "menu_keys/accelerator.h"
#include "shell/menu.h"

namespace tovi::menu_keys {

struct PredefinedShortcut {
    Accelerator accelerator;
    // Bound: the menu takes the key before the page. Otherwise the key is
    // only shown: the page gets it first (its text fields keep Ctrl+C), and
    // the item acts only on a key the page leaves unhandled.
    bool bound = false;
};

// "Quit <app_name>", "Undo", ...; empty for a separator.
std::string predefined_label(shell::PredefinedKind kind, std::string_view app_name);

// Nothing for kinds without a shortcut.
std::optional<PredefinedShortcut> predefined_shortcut(shell::PredefinedKind kind);

// False for kinds that mean nothing on this desktop: an application cannot
// hide the other applications' windows or bring them back (Hide Others,
// Show All). The menu shows them disabled rather than enabled and dead.
bool predefined_available(shell::PredefinedKind kind);

}  // namespace tovi::menu_keys
