#pragma once
// Keyboard accelerators of menu items, written the way the program writes
// them: modifiers and one key joined by "+", e.g. "CmdOrCtrl+Shift+H".
//
// Modifiers (any letter case): CmdOrCtrl / CommandOrControl (Control here;
// Command on a Mac), Ctrl / Control, Shift, Alt / Option, Super / Cmd /
// Command / Meta. The key is one printable ASCII character (letters in
// either case mean the same key) or a named key: F1..F24, Enter / Return,
// Tab, Space, Backspace, Delete, Insert, Escape / Esc, Up, Down, Left,
// Right, Home, End, PageUp, PageDown, Plus.

#include <string>
#include <string_view>

#include "base/expected.h"
#include "shell/error.h"

namespace tovi::menu_keys {

struct Accelerator {
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
    std::string key;  // X keysym name: "comma", "r", "bracketleft", "F11"

    bool operator==(const Accelerator&) const = default;
};

Expected<Accelerator, shell::ShellError> parse_accelerator(std::string_view text);

// The form gtk_accelerator_parse() reads: "<Shift><Control>h".
std::string gtk_accelerator_name(const Accelerator& accelerator);

}  // namespace tovi::menu_keys
