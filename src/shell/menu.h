#pragma once
// The application-wide menu bar, as data the program hands to the shell,
// and the menu events of its own items.
//
// set_menu() installs a menu bar: every window, those open now and those
// built later, shows it above its web view, and the shortcuts of its items
// work while the window has focus. Alt and a letter of a submenu's title
// opens it (menu_keys/mnemonic.h). Installing again replaces the earlier
// bar everywhere. Own items report their id through the menu-event
// handlers; predefined items act on the window their menu belongs to and
// report nothing.
//
// A shortcut on "+" also answers to "=" (where "+" is typed with Shift) and
// to the keypad's +; one on "-" or "0" to the keypad's.
//
// Predefined items on this desktop (label, shortcut):
//   about         "About <name>"  shows the application's name, version and icon
//   hide          "Hide <name>"   minimises the application's windows
//   hide_others   "Hide Others"   shown disabled: other applications' windows
//   show_all      "Show All"      are not an application's to hide or show
//   quit          "Quit <name>", Ctrl+Q   ends the main loop (status 0)
//   undo, redo, cut, copy, paste, select_all   "Undo", "Redo", ... act on
//                 the page's editing; their shortcuts (Ctrl+Z, Ctrl+Shift+Z,
//                 Ctrl+X, Ctrl+C, Ctrl+V, Ctrl+A) are shown but left to the
//                 web view, so that text fields keep them
//   fullscreen    "Toggle Full Screen", F11
//   minimize      "Minimize"
//   maximize      "Maximize"      toggles
//   close_window  "Close Window", Ctrl+W   closes the window as its close
//                 button does

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/expected.h"
#include "shell/app.h"
#include "shell/error.h"

namespace tovi::shell {

// An item of the program's own: activating it sends a MenuEvent with `id`.
struct MenuItem {
    std::string id;
    std::string label;
    bool enabled = true;
    std::optional<std::string> accelerator;  // "CmdOrCtrl+R" (see menu_keys/accelerator.h)
};

enum class PredefinedKind {
    about,
    separator,
    hide,
    hide_others,
    show_all,
    quit,
    undo,
    redo,
    cut,
    copy,
    paste,
    select_all,
    fullscreen,
    minimize,
    maximize,
    close_window,
};

// What the About panel shows; an absent field shows the application's own
// value (name and version from AppInfo, the default window icon) or nothing.
struct AboutMetadata {
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::optional<std::string> short_version;
    std::optional<std::vector<std::string>> authors;
    std::optional<std::string> comments;
    std::optional<std::string> copyright;
    std::optional<std::string> license;
    std::optional<std::string> website;
    std::optional<std::string> website_label;
    std::optional<std::string> credits;
    std::optional<std::string> icon_name;  // themed icon in place of the window icon
};

struct PredefinedItem {
    PredefinedKind kind;
    std::optional<std::string> label;  // absent: the shell's label for the kind
    AboutMetadata about;               // read for `about` only
};

using MenuEntry = std::variant<MenuItem, PredefinedItem>;

struct Submenu {
    std::string title;
    bool enabled = true;
    std::vector<MenuEntry> items;
};

struct MenuBar {
    std::vector<Submenu> submenus;
};

struct MenuEvent {
    std::string id;
};

using MenuEventHandler = std::function<void(const App& app, MenuEvent event)>;

// Main thread. Fails, leaving any earlier bar in place, when an accelerator
// cannot be read or the shell is not running.
Expected<void, ShellError> set_menu(const App& app, MenuBar menu);

// Main thread. Every own item's activation, by click or shortcut, in any
// window, reaches each handler in the order they were added.
void on_menu_event(const App& app, MenuEventHandler handler);

}  // namespace tovi::shell
