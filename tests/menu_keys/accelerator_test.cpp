#include "menu_keys/accelerator.h"

#include <gtest/gtest.h>

#include <string>

namespace tovi::menu_keys {
namespace {

TEST(Accelerator, ReadsTheMenuShortcutsAndCommonForms) {
    struct Case {
        const char* text;
        const char* gtk;
    };
    const Case cases[] = {
        {"CmdOrCtrl+,", "<Control>comma"},
        {"CmdOrCtrl+R", "<Control>r"},
        {"CmdOrCtrl+[", "<Control>bracketleft"},
        {"CmdOrCtrl+]", "<Control>bracketright"},
        {"CmdOrCtrl+Shift+H", "<Shift><Control>h"},
        {"cmdorctrl+shift+h", "<Shift><Control>h"},
        {"CommandOrControl+r", "<Control>r"},
        {"Ctrl+Alt+Delete", "<Control><Alt>Delete"},
        {"Shift+Control+Option+Super+1", "<Shift><Control><Alt><Super>1"},
        {"Cmd+Q", "<Super>q"},
        {"F11", "F11"},
        {"Alt+F4", "<Alt>F4"},
        {"f24", "F24"},
        {"Ctrl++", "<Control>plus"},
        {"Ctrl+Plus", "<Control>plus"},
        {"Ctrl+-", "<Control>minus"},
        {"Ctrl+=", "<Control>equal"},
        {"Ctrl+.", "<Control>period"},
        {"Ctrl+/", "<Control>slash"},
        {"Ctrl+\\", "<Control>backslash"},
        {"Ctrl+;", "<Control>semicolon"},
        {"Ctrl+'", "<Control>apostrophe"},
        {"Ctrl+`", "<Control>grave"},
        {"Ctrl+~", "<Control>asciitilde"},
        {"Ctrl+Space", "<Control>space"},
        {"Ctrl+Enter", "<Control>Return"},
        {"Esc", "Escape"},
        {"Ctrl+PageDown", "<Control>Page_Down"},
        {"Shift+Tab", "<Shift>Tab"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_accelerator(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
        EXPECT_EQ(gtk_accelerator_name(*parsed), c.gtk) << c.text;
    }
}

TEST(Accelerator, RefusesWhatNamesNoSingleKey) {
    const char* cases[] = {
        "",        "CmdOrCtrl+", "CmdOrCtrl", "Shift+Ctrl",    "Ctrl+Hyper+R", "Ctrl++R", "Ctrl+RR",
        "Ctrl+F0", "Ctrl+F25",   "F011",      "Ctrl+\xC3\xA9", "Ctrl+\t",      "+Ctrl+R",
    };
    for (const char* text : cases) {
        auto parsed = parse_accelerator(text);
        EXPECT_FALSE(parsed) << '"' << text << "\" read as " << gtk_accelerator_name(*parsed);
        if (!parsed) {
            EXPECT_NE(parsed.error().message.find(text), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace tovi::menu_keys
