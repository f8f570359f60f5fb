#pragma once
// Installing the shell into the desktop and taking it out again: a desktop
// entry in applications/ and the icon in every size under icons/hicolor/,
// for the current user (XDG data home) or, as root, for every user
// (/usr/local/share).
//
// Registration keeps a small record of what it wrote (each file with a
// digest of its content, each folder it had to create), so unregistering
// removes exactly that: a file changed since is left where it is, a folder
// is removed only when it is empty, and nothing it did not write is
// touched. A file already in place that registration did not write and
// that differs from what it would write is never overwritten.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"

namespace tovi::desktop {

enum class Scope { user, system };

struct Locations {
    std::filesystem::path data_root;     // "~/.local/share", "/usr/local/share"
    std::filesystem::path applications;  // data_root / "applications"
    std::filesystem::path icon_theme;    // data_root / "icons/hicolor"
    std::filesystem::path record;        // data_root / identifier / "desktop-registration.json"
};

// `getenv` answers for XDG_DATA_HOME and HOME (a relative XDG_DATA_HOME is
// ignored, as the base directory specification says). Fails for the user
// scope when neither gives an absolute folder.
Expected<Locations, std::string> registration_locations(
    Scope scope, const std::string& identifier,
    const std::function<std::optional<std::string>(const char*)>& getenv);

struct IconFile {
    int size = 0;     // 32: icons/hicolor/32x32/apps/<identifier>.png
    std::string png;  // the file's bytes
};

struct Registration {
    std::string identifier;
    std::string desktop_entry;  // desktop_entry_text()
    std::vector<IconFile> icons;
    // Also replace files of an earlier registration that were changed
    // since (--replace-edited); otherwise they are kept and named.
    bool replace_edited = false;
};

// What a run did, for the user to read (one path per line).
struct Report {
    std::vector<std::filesystem::path> written;
    std::vector<std::filesystem::path> removed;
    std::vector<std::string> notes;  // left alone, and why
};

// Writes the entry and icons and the record. Registering again (after an
// update or a move of the bundle) replaces what the record lists, except a
// file changed since it was written (the user's edits), which is kept and
// named in the report's notes unless `replace_edited` is set. Runs
// `update-desktop-database` on the applications folder when it is
// installed, so that xdg-open finds the scheme handler.
Expected<Report, std::string> register_desktop(const Locations& where,
                                               const Registration& registration);

// Removes what the record lists, then the record. Without a record there
// is nothing to do (success, with a note).
Expected<Report, std::string> unregister_desktop(const Locations& where);

}  // namespace tovi::desktop
