// The downloads folder named in user-dirs.dirs, read as xdg-user-dirs
// writes it.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "downloads/user_dirs.h"

namespace tovi::downloads {
namespace {

// Each row gives a user-dirs text and the folder it should yield; what names the row in every
// failure message.
TEST(UserDirs, TakesTheDownloadLineAsXdgUserDirsWritesIt) {
    struct Case {
        const char* what;
        std::string text;
        // Empty means the text must yield no folder at all.
        std::optional<std::string> folder;
    } cases[] = {
        {"written by xdg-user-dirs-update",
         "# This file is written by xdg-user-dirs-update\n"
         "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n",
         "/home/u/Downloads"},
        {"translated, with a space", "XDG_DOWNLOAD_DIR=\"$HOME/T\u00e9l\u00e9chargements x\"\n",
         "/home/u/T\u00e9l\u00e9chargements x"},
        {"absolute", "XDG_DOWNLOAD_DIR=\"/data/dl/\"", "/data/dl"},
        {"home itself (the folder switched off)", "XDG_DOWNLOAD_DIR=\"$HOME/\"", "/home/u"},
        {"blanks around the equals sign", "  XDG_DOWNLOAD_DIR = \"$HOME/dl\"", "/home/u/dl"},
        {"escaped quote and backslash", "XDG_DOWNLOAD_DIR=\"$HOME/a\\\"b\\\\c\"",
         "/home/u/a\"b\\c"},
        {"the later line wins", "XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n",
         "/home/u/b"},
        {"no download line", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", std::nullopt},
        {"commented out", "#XDG_DOWNLOAD_DIR=\"$HOME/x\"\n", std::nullopt},
        {"relative path", "XDG_DOWNLOAD_DIR=\"Downloads\"", std::nullopt},
        {"another variable", "XDG_DOWNLOAD_DIR=\"$HOMEX/d\"", std::nullopt},
        {"no closing quote", "XDG_DOWNLOAD_DIR=\"$HOME/d", std::nullopt},
        {"unquoted", "XDG_DOWNLOAD_DIR=$HOME/d", std::nullopt},
        {"a NUL in the value", std::string("XDG_DOWNLOAD_DIR=\"/a\0b\"", 24), std::nullopt},
        {"empty file", "", std::nullopt},
    };
    for (const auto& c : cases) {
        // The second argument is what $HOME becomes, and a trailing slash is dropped: "$HOME/"
        // gives /home/u and "/data/dl/" gives /data/dl.
        auto folder = download_dir_from_user_dirs(c.text, "/home/u");
        if (!c.folder) {
            // gtest builds the streamed message only when the check fails, which here means folder
            // holds a value, so the dereference shows the folder wrongly found.
            EXPECT_FALSE(folder) << c.what << ": " << folder->string();
            continue;
        }
        // ASSERT ends the test when no folder came back, before the next line dereferences it.
        ASSERT_TRUE(folder) << c.what;
        EXPECT_EQ(folder->string(), *c.folder) << c.what;
    }
}

}  // namespace
}  // namespace tovi::downloads
