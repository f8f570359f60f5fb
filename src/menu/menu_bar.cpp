/*
 * Builds the menu bar as four submenus, "Tovi", "Edit", "View" and "Window", in the order they are
 * pushed. Each submenu is a list of entries made by three helpers. own makes an item with one of
 * the ids from menu_bar.h, which on_menu finds in menu_commands to act on the page. standard makes
 * a shell item picked by its PredefinedKind, with no id of ours. separator is the standard
 * separator kind. Accelerators are written as modifier names and a key joined by "+", such as
 * "CmdOrCtrl+Shift+H".
 */
#include "menu/menu_bar.h"

#include <optional>
#include <string>

namespace tovi::menu {
namespace {

using shell::MenuEntry;
using shell::MenuItem;
using shell::PredefinedItem;
using shell::PredefinedKind;

// The id should be one of the menu_bar.h constants: on_menu ignores any id that menu_commands does
// not list. The accelerator is absent unless one is given, as for the Account item.
MenuEntry own(std::string_view id, std::string label,
              std::optional<std::string> accelerator = std::nullopt) {
    return MenuItem{std::string(id), std::move(label), true, std::move(accelerator)};
}

MenuEntry standard(PredefinedKind kind) {
    // Leaves the label empty (nullopt), so the shell names the item; the About item is built
    // directly instead so that it can carry "About Tovi".
    return PredefinedItem{kind, std::nullopt, {}};
}

MenuEntry separator() {
    return standard(PredefinedKind::separator);
}

}  // namespace

shell::MenuBar menu_bar() {
    shell::MenuBar bar;
    // The first submenu carries the About item, the Settings item with "CmdOrCtrl+," and the
    // Account item, and ends with quit.
    bar.submenus.push_back({"Tovi",
                            true,
                            {
                                // Whatever the bundle calls itself.
                                PredefinedItem{PredefinedKind::about, "About Tovi", {}},
                                separator(),
                                own(preferences_id, "Settings\u2026", "CmdOrCtrl+,"),
                                own(account_id, "Account"),
                                separator(),
                                standard(PredefinedKind::hide),
                                standard(PredefinedKind::hide_others),
                                standard(PredefinedKind::show_all),
                                separator(),
                                standard(PredefinedKind::quit),
                            }});
    bar.submenus.push_back({"Edit",
                            true,
                            {
                                standard(PredefinedKind::undo),
                                standard(PredefinedKind::redo),
                                separator(),
                                standard(PredefinedKind::cut),
                                standard(PredefinedKind::copy),
                                standard(PredefinedKind::paste),
                                standard(PredefinedKind::select_all),
                                separator(),
                                own(find_id, "Find\u2026", "CmdOrCtrl+F"),
                            }});
    // The item labelled "Companies" is home_id, which menu_commands sends to "/"; Back and Forward
    // run history.back() and history.forward() in the page.
    bar.submenus.push_back({"View",
                            true,
                            {
                                own(reload_id, "Reload", "CmdOrCtrl+R"),
                                separator(),
                                own(back_id, "Back", "CmdOrCtrl+["),
                                own(forward_id, "Forward", "CmdOrCtrl+]"),
                                own(home_id, "Companies", "CmdOrCtrl+Shift+H"),
                                separator(),
                                standard(PredefinedKind::fullscreen),
                                separator(),
                                own(zoom_in_id, "Zoom In", "CmdOrCtrl+Plus"),
                                own(zoom_out_id, "Zoom Out", "CmdOrCtrl+-"),
                                own(zoom_reset_id, "Actual Size", "CmdOrCtrl+0"),
                            }});
    // Holds only standard items, so none of its events reach a command in menu_commands.
    bar.submenus.push_back({"Window",
                            true,
                            {
                                standard(PredefinedKind::minimize),
                                standard(PredefinedKind::maximize),
                                separator(),
                                standard(PredefinedKind::close_window),
                            }});
    return bar;
}

}  // namespace tovi::menu
