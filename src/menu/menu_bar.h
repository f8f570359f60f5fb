#pragma once
// The application's menu bar: "Tovi", "Edit", "View" and "Window", the
// desktop's standard items mixed with six items of our own that move the
// page around (their ids are the ones on_menu acts on).

#include <string_view>

#include "shell/menu.h"

namespace tovi::menu {

inline constexpr std::string_view home_id = "home";
inline constexpr std::string_view account_id = "account";
inline constexpr std::string_view preferences_id = "preferences";
inline constexpr std::string_view back_id = "back";
inline constexpr std::string_view forward_id = "forward";
inline constexpr std::string_view reload_id = "reload";

shell::MenuBar menu_bar();

}  // namespace tovi::menu
