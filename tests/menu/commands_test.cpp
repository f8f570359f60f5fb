#include "menu/commands.h"

#include <gtest/gtest.h>

namespace tovi::menu {
namespace {

TEST(MenuCommands, EachOwnIdHasItsAction) {
    struct Case {
        const char* id;
        PageAction action;
        const char* argument;
    };
    const Case cases[] = {
        {"home", PageAction::go_to, "/"},
        {"account", PageAction::go_to, "/account"},
        {"preferences", PageAction::go_to, "/preferences"},
        {"back", PageAction::eval, "history.back()"},
        {"forward", PageAction::eval, "history.forward()"},
        {"reload", PageAction::reload, ""},
        {"zoom_in", PageAction::zoom_in, ""},
        {"zoom_out", PageAction::zoom_out, ""},
        {"zoom_reset", PageAction::zoom_reset, ""},
        {"find", PageAction::find, ""},
    };
    for (const Case& c : cases) {
        const MenuCommand* command = find_menu_command(c.id);
        ASSERT_NE(command, nullptr) << c.id;
        EXPECT_EQ(command->action, c.action) << c.id;
        EXPECT_EQ(command->argument, c.argument) << c.id;
    }
}

TEST(MenuCommands, IdsMatchExactly) {
    using namespace std::string_view_literals;
    const std::string_view ignored[] = {
        "Home", "HOME",  "Reload", "home ", " home",           "hom",      "homes",
        "",     "about", "quit",   "copy",  "preferences\0"sv, "settings",
    };
    for (std::string_view id : ignored)
        EXPECT_EQ(find_menu_command(id), nullptr) << '"' << id << '"';
}

}  // namespace
}  // namespace tovi::menu
