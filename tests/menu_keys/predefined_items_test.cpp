// The predefined menu items' table, read against what shell/menu.h
// promises the program.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "menu_keys/predefined_items.h"

namespace tovi::menu_keys {
namespace {

using shell::PredefinedKind;

TEST(PredefinedItems, ShortcutsAreTheDocumentedOnes) {
    struct Case {
        PredefinedKind kind;
        const char* accelerator;  // as the program writes them; nullptr: none
        bool bound;
    } cases[] = {
        {PredefinedKind::quit, "CmdOrCtrl+Q", true},
        {PredefinedKind::close_window, "CmdOrCtrl+W", true},
        {PredefinedKind::fullscreen, "F11", true},
        // The editing keys stay the page's: shown only.
        {PredefinedKind::undo, "CmdOrCtrl+Z", false},
        {PredefinedKind::redo, "CmdOrCtrl+Shift+Z", false},
        {PredefinedKind::cut, "CmdOrCtrl+X", false},
        {PredefinedKind::copy, "CmdOrCtrl+C", false},
        {PredefinedKind::paste, "CmdOrCtrl+V", false},
        {PredefinedKind::select_all, "CmdOrCtrl+A", false},
        {PredefinedKind::about, nullptr, false},
        {PredefinedKind::separator, nullptr, false},
        {PredefinedKind::hide, nullptr, false},
        {PredefinedKind::hide_others, nullptr, false},
        {PredefinedKind::show_all, nullptr, false},
        {PredefinedKind::minimize, nullptr, false},
        {PredefinedKind::maximize, nullptr, false},
    };
    for (const auto& c : cases) {
        auto shortcut = predefined_shortcut(c.kind);
        if (!c.accelerator) {
            EXPECT_FALSE(shortcut) << static_cast<int>(c.kind);
            continue;
        }
        ASSERT_TRUE(shortcut) << c.accelerator;
        auto expected = parse_accelerator(c.accelerator);
        ASSERT_TRUE(expected) << c.accelerator;
        EXPECT_EQ(shortcut->accelerator, *expected) << c.accelerator;
        EXPECT_EQ(shortcut->bound, c.bound) << c.accelerator;
    }
}

TEST(PredefinedItems, LabelsNameTheApplicationWhereTheyShould) {
    EXPECT_EQ(predefined_label(PredefinedKind::about, "Tovi"), "About Tovi");
    EXPECT_EQ(predefined_label(PredefinedKind::hide, "Tovi"), "Hide Tovi");
    EXPECT_EQ(predefined_label(PredefinedKind::quit, "Tovi"), "Quit Tovi");
    EXPECT_EQ(predefined_label(PredefinedKind::separator, "Tovi"), "");
    // Every other kind has a label of its own, the same whatever the name.
    std::set<std::string> labels;
    for (int k = 0; k <= static_cast<int>(PredefinedKind::close_window); ++k) {
        const auto kind = static_cast<PredefinedKind>(k);
        if (kind == PredefinedKind::separator) continue;
        const std::string label = predefined_label(kind, "Tovi");
        EXPECT_FALSE(label.empty()) << k;
        EXPECT_TRUE(labels.insert(label).second) << "two kinds labelled " << label;
    }
}

TEST(PredefinedItems, OnlyHideOthersAndShowAllAreUnavailableHere) {
    for (int k = 0; k <= static_cast<int>(PredefinedKind::close_window); ++k) {
        const auto kind = static_cast<PredefinedKind>(k);
        const bool meaningless =
            kind == PredefinedKind::hide_others || kind == PredefinedKind::show_all;
        EXPECT_EQ(predefined_available(kind), !meaningless) << predefined_label(kind, "Tovi");
    }
}

}  // namespace
}  // namespace tovi::menu_keys
