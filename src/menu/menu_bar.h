#pragma once
// The application's menu bar: "Tovi", "Edit", "View" and "Window", the
// desktop's standard items mixed with items of our own that move the page
// around, zoom it and find in it (their ids are the ones on_menu acts on).

#include <string_view>

#include "shell/menu.h"

namespace tovi::menu {

inline constexpr std::string_view home_id = "home";
inline constexpr std::string_view account_id = "account";
inline constexpr std::string_view preferences_id = "preferences";
inline constexpr std::string_view back_id = "back";
inline constexpr std::string_view forward_id = "forward";
inline constexpr std::string_view reload_id = "reload";
inline constexpr std::string_view zoom_in_id = "zoom_in";
inline constexpr std::string_view zoom_out_id = "zoom_out";
inline constexpr std::string_view zoom_reset_id = "zoom_reset";
inline constexpr std::string_view find_id = "find";

shell::MenuBar menu_bar();

}  // namespace tovi::menu
