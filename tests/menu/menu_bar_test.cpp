// The menu bar checked as data: submenus, items in order, labels, ids and
// accelerators.

#include "menu/menu_bar.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tovi::menu {
namespace {

using shell::MenuItem;
using shell::PredefinedItem;
using shell::PredefinedKind;

// One line per item: "own <id> <label> [<accelerator>]", "<kind>" or
// "<kind> <label>" for standard items.
std::string describe(const shell::MenuEntry& entry) {
    if (const auto* own = std::get_if<MenuItem>(&entry)) {
        std::string line = "own " + own->id + " " + own->label;
        if (own->accelerator) line += " [" + *own->accelerator + "]";
        return line;
    }
    const auto& item = std::get<PredefinedItem>(entry);
    static const char* names[] = {"about",      "separator", "hide",     "hide_others",
                                  "show_all",   "quit",      "undo",     "redo",
                                  "cut",        "copy",      "paste",    "select_all",
                                  "fullscreen", "minimize",  "maximize", "close_window"};
    std::string line = names[static_cast<int>(item.kind)];
    if (item.label) line += " " + *item.label;
    return line;
}

TEST(MenuBar, FourSubmenusWithTheirItemsInOrder) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected{
        {"Tovi",
         {"about About Tovi", "separator", "own preferences Settings\u2026 [CmdOrCtrl+,]",
          "own account Account", "separator", "hide", "hide_others", "show_all", "separator",
          "quit"}},
        {"Edit",
         {"undo", "redo", "separator", "cut", "copy", "paste", "select_all", "separator",
          "own find Find\u2026 [CmdOrCtrl+F]"}},
        {"View",
         {"own reload Reload [CmdOrCtrl+R]", "separator", "own back Back [CmdOrCtrl+[]",
          "own forward Forward [CmdOrCtrl+]]", "own home Companies [CmdOrCtrl+Shift+H]",
          "separator", "fullscreen", "separator", "own zoom_in Zoom In [CmdOrCtrl+Plus]",
          "own zoom_out Zoom Out [CmdOrCtrl+-]", "own zoom_reset Actual Size [CmdOrCtrl+0]"}},
        {"Window", {"minimize", "maximize", "separator", "close_window"}},
    };

    shell::MenuBar bar = menu_bar();
    ASSERT_EQ(bar.submenus.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const shell::Submenu& submenu = bar.submenus[i];
        EXPECT_EQ(submenu.title, expected[i].first);
        EXPECT_TRUE(submenu.enabled) << submenu.title;
        std::vector<std::string> items;
        for (const auto& entry : submenu.items) items.push_back(describe(entry));
        EXPECT_EQ(items, expected[i].second) << submenu.title;
    }
}

TEST(MenuBar, SettingsEndsInOneEllipsisCharacterAndOwnItemsAreEnabled) {
    int own_items = 0;
    for (const auto& submenu : menu_bar().submenus) {
        for (const auto& entry : submenu.items) {
            const auto* own = std::get_if<MenuItem>(&entry);
            if (!own) continue;
            ++own_items;
            EXPECT_TRUE(own->enabled) << own->id;
            if (own->id == "preferences") {
                EXPECT_EQ(own->label, "Settings\xE2\x80\xA6");
                EXPECT_EQ(own->label.find("..."), std::string::npos);
            }
        }
    }
    EXPECT_EQ(own_items, 10);
}

TEST(MenuBar, OnlyTheAboutItemHasALabelAndItsMetadataIsEmpty) {
    for (const auto& submenu : menu_bar().submenus) {
        for (const auto& entry : submenu.items) {
            const auto* item = std::get_if<PredefinedItem>(&entry);
            if (!item) continue;
            if (item->kind != PredefinedKind::about) {
                EXPECT_FALSE(item->label) << describe(entry);
                continue;
            }
            const shell::AboutMetadata& about = item->about;
            EXPECT_FALSE(about.name || about.version || about.short_version || about.authors ||
                         about.comments || about.copyright || about.license || about.website ||
                         about.website_label || about.credits || about.icon_name);
        }
    }
}

}  // namespace
}  // namespace tovi::menu
