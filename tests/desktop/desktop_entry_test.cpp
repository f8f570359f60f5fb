// The desktop entry's text: the values launchers and validators read, and
// the quoting of the program's path, which decides whether the entry starts
// anything at all.

#include <gtest/gtest.h>

#include <string>

#include "desktop/desktop_entry.h"

namespace tovi::desktop {
namespace {

DesktopEntryFields fields(std::string exe) {
    return {"ai.tovi.desktop",
            "Tovi",
            "Tovi Cloud in a native desktop window",
            std::move(exe),
            {"tovi"}};
}

std::string line(const std::string& text, const std::string& key) {
    auto at = text.find("\n" + key + "=");
    if (at == std::string::npos) return "<missing>";
    at += key.size() + 2;
    return text.substr(at, text.find('\n', at) - at);
}

TEST(DesktopEntry, NamesTheWindowClassTheSchemeAndTheProgram) {
    auto text = desktop_entry_text(fields("/opt/Tovi/tovi"));
    ASSERT_TRUE(text) << text.error();
    EXPECT_TRUE(text->starts_with("[Desktop Entry]\n"));
    EXPECT_EQ(line(*text, "Type"), "Application");
    EXPECT_EQ(line(*text, "Name"), "Tovi");
    EXPECT_EQ(line(*text, "Exec"), "\"/opt/Tovi/tovi\" %u");
    EXPECT_EQ(line(*text, "TryExec"), "/opt/Tovi/tovi");
    EXPECT_EQ(line(*text, "Icon"), "ai.tovi.desktop");
    EXPECT_EQ(line(*text, "StartupWMClass"), "ai.tovi.desktop");
    EXPECT_EQ(line(*text, "MimeType"), "x-scheme-handler/tovi;");
    EXPECT_EQ(desktop_entry_file_name("ai.tovi.desktop"), "ai.tovi.desktop.desktop");

    // A backslash in the name or comment is written as one the launcher reads back.
    auto with_backslash = fields("/opt/Tovi/tovi");
    with_backslash.comment = "Keeps C:\\new and \\s as typed";
    auto escaped = desktop_entry_text(with_backslash);
    ASSERT_TRUE(escaped) << escaped.error();
    EXPECT_EQ(line(*escaped, "Comment"), "Keeps C:\\\\new and \\\\s as typed");
}

TEST(DesktopEntry, ExecQuotesEveryPathSoTheLauncherSplitsItBack) {
    // The Exec value as written in the file: the quoted argument (quote,
    // backtick, dollar and backslash escaped inside the quotes, percent
    // doubled), then the value's string escaping (each backslash doubled).
    struct Case {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/opt/Tovi/tovi", R"("/opt/Tovi/tovi" %u)"},
        {"/home/a b/My Apps/tovi", R"("/home/a b/My Apps/tovi" %u)"},
        {"/opt/$HOME/tovi", R"("/opt/\\$HOME/tovi" %u)"},
        {"/opt/say \"hi\"/tovi", R"("/opt/say \\"hi\\"/tovi" %u)"},
        {"/opt/back\\slash/tovi", R"("/opt/back\\\\slash/tovi" %u)"},
        {"/opt/`cmd`;rm/tovi", R"("/opt/\\`cmd\\`;rm/tovi" %u)"},
        {"/opt/it's/tovi", R"("/opt/it's/tovi" %u)"},
    };
    for (const auto& c : cases) {
        auto text = desktop_entry_text(fields(c.path));
        ASSERT_TRUE(text) << c.path;
        EXPECT_EQ(line(*text, "Exec"), c.exec) << c.path;
    }
}

TEST(DesktopEntry, QuotedArgumentDoublesPercentSigns) {
    EXPECT_EQ(quote_exec_argument("100%"), "\"100%%\"");
}

TEST(DesktopEntry, RefusesWhatAnEntryCannotHold) {
    for (const char* path : {"tovi", "relative/tovi", "/opt/\xff/tovi", "/opt/100%/tovi"})
        EXPECT_FALSE(desktop_entry_text(fields(path))) << path;
    auto broken = fields("/opt/Tovi/tovi");
    broken.name = "Two\nLines";
    EXPECT_FALSE(desktop_entry_text(broken));
    // A newline in the path is escaped, not a new key.
    auto text = desktop_entry_text(fields("/opt/a\nExec=evil/tovi"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("\nExec=evil"), std::string::npos) << *text;
}

TEST(DesktopEntry, CommentDropsTheNameTheLauncherShowsBesideIt) {
    EXPECT_EQ(comment_from_description("Tovi \u2014 Tovi Cloud in a native desktop window", "Tovi"),
              "Tovi Cloud in a native desktop window");
    EXPECT_EQ(comment_from_description("Cloud in a window", "Tovi"), "Cloud in a window");
    EXPECT_EQ(comment_from_description("Tovi \u2014 ", "Tovi"), "Tovi \u2014 ");
}

}  // namespace
}  // namespace tovi::desktop
