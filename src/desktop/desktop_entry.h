#pragma once
// The desktop entry that makes the shell a launcher item: what docks match
// its windows by (StartupWMClass), which icon they show, and that it handles
// the links of its own URL scheme. Written by registration.h.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace tovi::desktop {

struct DesktopEntryFields {
    // "ai.tovi.desktop": names the entry file, the icon and the window class.
    std::string identifier;
    std::string name;     // "Tovi"
    std::string comment;  // one line shown beside the name
    // Absolute path of the program: the bundle's, which an update swaps in
    // place, so the entry stays valid across updates.
    std::filesystem::path executable;
    std::vector<std::string> url_schemes;  // "tovi": x-scheme-handler/tovi
};

// "ai.tovi.desktop.desktop"
std::string desktop_entry_file_name(std::string_view identifier);

// The entry's text. Fails, saying why, when a value cannot be written into
// a desktop entry as its type requires: a path, name or comment that is
// empty, not UTF-8 or holds a control character (the validator refuses
// them, launchers misread them); a path with '%', which GLib-based
// launchers cannot start; an identifier that is not of the reverse-DNS
// shape; a scheme that is not a URL scheme.
Expected<std::string, std::string> desktop_entry_text(const DesktopEntryFields& fields);

// One argument of an Exec line, double-quoted as the specification asks
// for any argument with reserved characters, before the value escaping
// below ("/opt/My Apps/tovi" -> "\"/opt/My Apps/tovi\"").
std::string quote_exec_argument(std::string_view argument);

// A value of type string or localestring: backslash, newline, tab and
// carriage return escaped.
std::string escape_value(std::string_view value);

// The one-line comment from a package description: "Tovi — Tovi Cloud in a
// native desktop window" gives "Tovi Cloud in a native desktop window"
// (launchers show the name beside it already).
std::string comment_from_description(std::string_view description, std::string_view name);

}  // namespace tovi::desktop
