// The desktop entry's text: the values launchers and validators read, and
// the quoting of the program's path, which decides whether the entry starts
// anything at all.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "desktop/desktop_entry.h"
#include "support/files.h"
#include "support/process.h"
#include "support/required.h"
#include "support/temp_dir.h"

namespace tovi::desktop {
namespace {

// Builds valid fields for the shipped program, varying only the executable path. Each test then
// changes one field at a time.
DesktopEntryFields fields(std::string exe) {
    return {"ai.tovi.desktop",
            "Tovi",
            "Tovi Cloud in a native desktop window",
            std::move(exe),
            {"tovi"}};
}

// Finds the key by searching for a newline, the key and '='. This never matches the group header
// on the first line, and looking up Exec never lands on TryExec. For "\nType=Application\n", at
// lands on the newline, and skipping key.size() + 2 = 6 characters reaches "Application". If no
// newline follows, find returns npos and substr takes the rest of the text.
std::string line(const std::string& text, const std::string& key) {
    auto at = text.find("\n" + key + "=");
    // A missing key yields a marker that no expected value equals, so the comparison fails and
    // shows it.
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
    // Exec holds the quoted path followed by %u, so the launcher passes one URL; TryExec holds the
    // bare path.
    EXPECT_EQ(line(*text, "Exec"), "\"/opt/Tovi/tovi\" %u");
    EXPECT_EQ(line(*text, "TryExec"), "/opt/Tovi/tovi");
    EXPECT_EQ(line(*text, "Icon"), "ai.tovi.desktop");
    EXPECT_EQ(line(*text, "StartupWMClass"), "ai.tovi.desktop");
    // Each scheme is listed as an x-scheme-handler type, and the trailing ';' ends the list.
    EXPECT_EQ(line(*text, "MimeType"), "x-scheme-handler/tovi;");
    EXPECT_EQ(desktop_entry_file_name("ai.tovi.desktop"), "ai.tovi.desktop.desktop");

    // A backslash in the name or comment is written as one the launcher reads back.
    auto with_backslash = fields("/opt/Tovi/tovi");
    with_backslash.comment = "Keeps C:\\new and \\s as typed";
    auto escaped = desktop_entry_text(with_backslash);
    ASSERT_TRUE(escaped) << escaped.error();
    // "C:\new" in the source holds one backslash before n; the file holds two.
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
    // The quoting itself doubles percent signs, although desktop_entry_text refuses an executable
    // path that holds '%'.
    EXPECT_EQ(quote_exec_argument("100%"), "\"100%%\"");
}

TEST(DesktopEntry, RefusesWhatAnEntryCannotHoldAndSaysWhy) {
    struct Case {
        const char* what;
        // Each case starts from the valid fields and applies one change through this pointer. The
        // lambdas capture nothing, so they convert to it.
        void (*change)(DesktopEntryFields&);
        const char* said;  // part of the message
    } cases[] = {
        {"relative path", [](DesktopEntryFields& f) { f.executable = "relative/tovi"; },
         "not absolute"},
        {"bare name", [](DesktopEntryFields& f) { f.executable = "tovi"; }, "not absolute"},
        {"path not UTF-8", [](DesktopEntryFields& f) { f.executable = "/opt/\xff/tovi"; },
         "not UTF-8"},
        {"percent in path", [](DesktopEntryFields& f) { f.executable = "/opt/100%/tovi"; }, "'%'"},
        // The validator rejects these; GLib would run the entry all the same.
        {"control character in path",
         [](DesktopEntryFields& f) { f.executable = "/opt/a\x01/tovi"; }, "control character"},
        {"escape sequence in path",
         [](DesktopEntryFields& f) { f.executable = "/opt/\x1b[31mred/tovi"; },
         "cannot hold: /opt/\\x1B[31mred/tovi"},
        {"DEL in path", [](DesktopEntryFields& f) { f.executable = "/opt/a\x7f/tovi"; },
         "control character"},
        {"tab in path", [](DesktopEntryFields& f) { f.executable = "/opt/a\tb/tovi"; },
         "control character"},
        {"newline in path, a key after it",
         [](DesktopEntryFields& f) { f.executable = "/opt/a\nExec=evil/tovi"; },
         "control character"},
        {"newline in name", [](DesktopEntryFields& f) { f.name = "Two\nLines"; },
         "the name holds a control character"},
        {"bell in comment", [](DesktopEntryFields& f) { f.comment = "ring\a"; },
         "the comment holds a control character"},
        {"empty name", [](DesktopEntryFields& f) { f.name = ""; }, "the name is empty"},
        {"name not UTF-8", [](DesktopEntryFields& f) { f.name = "T\xc3"; }, "not UTF-8"},
        {"identifier with a list separator",
         [](DesktopEntryFields& f) { f.identifier = "ai.tovi;desktop"; }, "identifier"},
        {"identifier with a slash", [](DesktopEntryFields& f) { f.identifier = "ai/tovi.desktop"; },
         "identifier"},
        {"identifier with a newline",
         [](DesktopEntryFields& f) { f.identifier = "ai.tovi\nExec=x"; }, "identifier"},
        {"identifier of one part", [](DesktopEntryFields& f) { f.identifier = "tovi"; },
         "identifier"},
        {"identifier with an empty part", [](DesktopEntryFields& f) { f.identifier = "ai..tovi"; },
         "identifier"},
        {"identifier part starting with a digit",
         [](DesktopEntryFields& f) { f.identifier = "ai.2tovi"; }, "identifier"},
        {"scheme with a list separator", [](DesktopEntryFields& f) { f.url_schemes = {"to;vi"}; },
         "not a URL scheme"},
        {"scheme with a newline", [](DesktopEntryFields& f) { f.url_schemes = {"tovi\nX=1"}; },
         "not a URL scheme"},
        {"scheme starting with a digit", [](DesktopEntryFields& f) { f.url_schemes = {"1tovi"}; },
         "not a URL scheme"},
        {"empty scheme", [](DesktopEntryFields& f) { f.url_schemes = {""}; }, "not a URL scheme"},
    };
    for (const auto& c : cases) {
        auto entry = fields("/opt/Tovi/tovi");
        c.change(entry);
        auto text = desktop_entry_text(entry);
        // The text is streamed only when the assertion fails, which is when a value exists to
        // dereference. It shows what would have reached the file.
        ASSERT_FALSE(text) << c.what << ": written as\n" << *text;
        EXPECT_NE(text.error().find(c.said), std::string::npos) << c.what << ": " << text.error();
        // The message goes to a terminal: no raw control character in it.
        for (unsigned char ch : text.error())
            EXPECT_FALSE(ch < 0x20 || ch == 0x7f) << c.what << ": " << text.error();
    }
}

// What is written passes the desktop's own validator (whose errors were
// the report: entries that launchers ran but validators rejected).
TEST(DesktopEntry, WhatItWritesPassesTheValidator) {
    const auto validator = testing::find_on_path("desktop-file-validate");
    // TOVI_REQUIRE receives no reason when the validator is found, and the reason when it is not.
    TOVI_REQUIRE(validator ? std::nullopt
                           : std::optional<std::string>("desktop-file-validate is not installed"));
    testing::TempDir tmp;
    struct Case {
        const char* path;
        const char* name;
    } cases[] = {
        {"/opt/Tovi/tovi", "Tovi"},
        {"/home/a b/My Apps/$HOME/`x`/say \"hi\"/back\\slash/it's/tovi", "Tovi \\ C:\\new"},
        {"/opt/Z\xc3\xbcrich/\xe2\x80\xa8/\xc2\x85/tovi", "T\xc3\xb6vi \xe2\x80\x94 Cloud"},
        {"/opt/;semi;colon/#hash/[group]/=eq/tovi", "Name; with = and [x]"},
    };
    // The cases mix spaces, shell and quote characters, non-ASCII UTF-8, and ';', '#', '[', ']'
    // and '=' in both the path and the name. The name is also used as the comment.
    for (const auto& c : cases) {
        auto entry = fields(c.path);
        entry.name = c.name;
        entry.comment = c.name;
        auto text = desktop_entry_text(entry);
        ASSERT_TRUE(text) << c.path << ": " << text.error();
        // Every case overwrites the same file, named as registration names it for this identifier.
        const auto file = tmp.path() / "ai.tovi.desktop.desktop";
        testing::write_file(file, *text);
        EXPECT_EQ(testing::run_program({validator->string(), file.string()}), 0) << *text;
    }
}

TEST(DesktopEntry, CommentDropsTheNameTheLauncherShowsBesideIt) {
    // The name, a space, an em dash and a space are dropped from the front.
    EXPECT_EQ(comment_from_description("Tovi \u2014 Tovi Cloud in a native desktop window", "Tovi"),
              "Tovi Cloud in a native desktop window");
    EXPECT_EQ(comment_from_description("Cloud in a window", "Tovi"), "Cloud in a window");
    // Stripping the prefix here would leave nothing, so the description is kept whole.
    EXPECT_EQ(comment_from_description("Tovi \u2014 ", "Tovi"), "Tovi \u2014 ");
}

}  // namespace
}  // namespace tovi::desktop
