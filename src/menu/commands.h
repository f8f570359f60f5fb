#pragma once
// What the menu's own items do to the page in the main window, by item id.

#include <array>
#include <string_view>

#include "menu/menu_bar.h"

namespace tovi::menu {

enum class PageAction {
    go_to,   // navigate to the path `argument` under the cloud endpoint
    eval,    // run the script `argument` in the page, result ignored
    reload,  // reload whatever page is showing
    // The page zoom one step up, one step down, or back to 1.
    zoom_in,
    zoom_out,
    zoom_reset,
    find,  // open the find bar
};

struct MenuCommand {
    std::string_view id;
    PageAction action;
    std::string_view argument;
};

// Back and forward walk the page's own history by script, so where the page
// has nowhere to go nothing changes.
inline constexpr std::array<MenuCommand, 10> menu_commands{{
    {home_id, PageAction::go_to, "/"},
    {account_id, PageAction::go_to, "/account"},
    {preferences_id, PageAction::go_to, "/preferences"},
    {back_id, PageAction::eval, "history.back()"},
    {forward_id, PageAction::eval, "history.forward()"},
    {reload_id, PageAction::reload, ""},
    {zoom_in_id, PageAction::zoom_in, ""},
    {zoom_out_id, PageAction::zoom_out, ""},
    {zoom_reset_id, PageAction::zoom_reset, ""},
    {find_id, PageAction::find, ""},
}};

// The command whose id is exactly `id` (bytes, letter case included), or
// nullptr: the ids of standard items and anything else are not ours.
const MenuCommand* find_menu_command(std::string_view id);

}  // namespace tovi::menu
