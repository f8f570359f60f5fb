/*
 * Looks up the ten-entry menu_commands table linearly by exact id; the first match wins.
 */
#include "menu/commands.h"

namespace tovi::menu {

const MenuCommand* find_menu_command(std::string_view id) {
    for (const MenuCommand& command : menu_commands)
        if (command.id == id) return &command;
    return nullptr;
}

}  // namespace tovi::menu
