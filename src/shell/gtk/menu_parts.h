#pragma once
// The GTK menu bar in parts. menu.cpp turns the installed model into each
// window's GtkMenuBar and accelerator group; the others are what its items
// do: the About dialog, the predefined actions, and the menu's keys (the key
// GTK knows for an accelerator, and the fallback that runs a shown-only
// shortcut when the page leaves its key unhandled). Labels and
// shortcuts come from the portable table in menu_keys/predefined_items.h.

#include <gtk/gtk.h>

#include <optional>
#include <utility>
#include <vector>

#include "menu_keys/predefined_items.h"
#include "shell/app.h"
#include "shell/menu.h"
#include "shell/window.h"

namespace tovi::shell::gtk {

// A shortcut as GTK matches keys.
struct KeyShortcut {
    guint key = 0;
    GdkModifierType modifiers{};
    bool bound = false;  // false: shown in the label only
};

// menu_keys.cpp: the key GTK knows for `accelerator`; nothing when this
// desktop has none.
std::optional<KeyShortcut> key_shortcut(const menu_keys::Accelerator& accelerator, bool bound);

// about_dialog.cpp: the About panel, transient for `parent` when given.
void show_about(const App& app, GtkWindow* parent, const AboutMetadata& about);

// predefined_actions.cpp: what a predefined item does to `window` (or to
// every window of the app).
void run_predefined(const App& app, const Window& window, const PredefinedItem& item);

// menu_keys.cpp: runs `shortcuts` on keys the page of `window` leaves
// unhandled, until remove_key_fallback(). A new one replaces the old.
using FallbackShortcuts = std::vector<std::pair<KeyShortcut, PredefinedItem>>;
void install_key_fallback(const App& app, const Window& window, FallbackShortcuts shortcuts);
void remove_key_fallback(const Window& window);

}  // namespace tovi::shell::gtk
