// GTK reads every accelerator of the menu bar as the key a user presses.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cctype>
#include <string>

#include "menu_keys/accelerator.h"
#include "menu_keys/predefined_items.h"

namespace tovi::menu_keys {
namespace {

using shell::PredefinedKind;

TEST(GtkAccelerator, TheMenuShortcutsAreKeysGtkKnows) {
    struct Case {
        const char* text;
        guint key;
        GdkModifierType modifiers;
    };
    const Case cases[] = {
        {"CmdOrCtrl+,", GDK_KEY_comma, GDK_CONTROL_MASK},
        {"CmdOrCtrl+R", GDK_KEY_r, GDK_CONTROL_MASK},
        {"CmdOrCtrl+[", GDK_KEY_bracketleft, GDK_CONTROL_MASK},
        {"CmdOrCtrl+]", GDK_KEY_bracketright, GDK_CONTROL_MASK},
        {"CmdOrCtrl+Shift+H", GDK_KEY_h, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)},
        {"Alt+Super+F11", GDK_KEY_F11, GdkModifierType(GDK_MOD1_MASK | GDK_SUPER_MASK)},
        {"Ctrl+PageUp", GDK_KEY_Page_Up, GDK_CONTROL_MASK},
        {"Ctrl+Backspace", GDK_KEY_BackSpace, GDK_CONTROL_MASK},
        {"Ctrl+~", GDK_KEY_asciitilde, GDK_CONTROL_MASK},
    };
    for (const Case& c : cases) {
        auto parsed = parse_accelerator(c.text);
        ASSERT_TRUE(parsed) << c.text;
        guint key = 0;
        GdkModifierType modifiers{};
        gtk_accelerator_parse(gtk_accelerator_name(*parsed).c_str(), &key, &modifiers);
        EXPECT_EQ(key, c.key) << c.text;
        EXPECT_EQ(modifiers, c.modifiers) << c.text;
    }
}

TEST(GtkAccelerator, EveryPrintableCharacterIsAKey) {
    for (char c = 0x21; c < 0x7f; ++c) {
        std::string text = std::string("Ctrl+") + c;
        auto parsed = parse_accelerator(text);
        ASSERT_TRUE(parsed) << text;
        guint key = 0;
        GdkModifierType modifiers{};
        gtk_accelerator_parse(gtk_accelerator_name(*parsed).c_str(), &key, &modifiers);
        EXPECT_EQ(gdk_keyval_to_unicode(key), static_cast<guint32>(std::tolower(c))) << text;
    }
}

TEST(GtkAccelerator, ThePredefinedShortcutsAreKeysGtkKnows) {
    struct Case {
        PredefinedKind kind;
        guint key;
        GdkModifierType modifiers;
    };
    const Case cases[] = {
        {PredefinedKind::quit, GDK_KEY_q, GDK_CONTROL_MASK},
        {PredefinedKind::close_window, GDK_KEY_w, GDK_CONTROL_MASK},
        {PredefinedKind::fullscreen, GDK_KEY_F11, GdkModifierType{}},
        {PredefinedKind::undo, GDK_KEY_z, GDK_CONTROL_MASK},
        {PredefinedKind::redo, GDK_KEY_z, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)},
        {PredefinedKind::cut, GDK_KEY_x, GDK_CONTROL_MASK},
        {PredefinedKind::copy, GDK_KEY_c, GDK_CONTROL_MASK},
        {PredefinedKind::paste, GDK_KEY_v, GDK_CONTROL_MASK},
        {PredefinedKind::select_all, GDK_KEY_a, GDK_CONTROL_MASK},
    };
    for (const Case& c : cases) {
        auto shortcut = predefined_shortcut(c.kind);
        ASSERT_TRUE(shortcut) << static_cast<int>(c.kind);
        guint key = 0;
        GdkModifierType modifiers{};
        gtk_accelerator_parse(gtk_accelerator_name(shortcut->accelerator).c_str(), &key,
                              &modifiers);
        EXPECT_EQ(key, c.key) << static_cast<int>(c.kind);
        EXPECT_EQ(modifiers, c.modifiers) << static_cast<int>(c.kind);
    }
}

}  // namespace
}  // namespace tovi::menu_keys
