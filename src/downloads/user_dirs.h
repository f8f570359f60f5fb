#pragma once
// Which folder the user named for downloads: the XDG_DOWNLOAD_DIR line of
// user-dirs.dirs ($XDG_CONFIG_HOME/user-dirs.dirs), written by
// xdg-user-dirs-update and file managers:
//
//   XDG_DOWNLOAD_DIR="$HOME/Downloads"
//
// The shell reads the file itself (GLib's g_get_user_special_dir would
// block the start for good on a FIFO planted there) and parses it here.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tovi::downloads {

// The folder of the file's XDG_DOWNLOAD_DIR line, as xdg-user-dirs writes
// it: a double-quoted value, "$HOME" or "$HOME/..." relative to `home`,
// or an absolute path; a backslash takes the character after it as it
// is. Nothing when no such line is there or its value is of another form.
std::optional<std::filesystem::path> download_dir_from_user_dirs(std::string_view text,
                                                                 const std::filesystem::path& home);

}  // namespace tovi::downloads
