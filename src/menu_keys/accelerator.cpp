/*
 * Turns accelerator text such as "CmdOrCtrl+Shift+H" into an Accelerator, then into GTK's
 * accelerator name. parse_accelerator splits the text on "+" and reads every part but the last as
 * a modifier, in any letter case. The last part is the key, which keysym maps to an X keysym name:
 * a letter or digit lower-cased, punctuation through a table, anything else by name.
 * gtk_accelerator_name writes the modifier tags in a fixed order, then the keysym.
 */
#include "menu_keys/accelerator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

namespace tovi::menu_keys {

using shell::ShellError;
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Keysym names of the printable ASCII characters that are not letters or
// digits (those are their own names).
std::optional<std::string_view> punctuation_keysym(char c) {
    // Linear search of 32 pairs; '~' is checked after the loop rather than held in the table.
    static constexpr std::array<std::pair<char, std::string_view>, 32> names{{
        {' ', "space"},      {'!', "exclam"},       {'"', "quotedbl"},    {'#', "numbersign"},
        {'$', "dollar"},     {'%', "percent"},      {'&', "ampersand"},   {'\'', "apostrophe"},
        {'(', "parenleft"},  {')', "parenright"},   {'*', "asterisk"},    {'+', "plus"},
        {',', "comma"},      {'-', "minus"},        {'.', "period"},      {'/', "slash"},
        {':', "colon"},      {';', "semicolon"},    {'<', "less"},        {'=', "equal"},
        {'>', "greater"},    {'?', "question"},     {'@', "at"},          {'[', "bracketleft"},
        {'\\', "backslash"}, {']', "bracketright"}, {'^', "asciicircum"}, {'_', "underscore"},
        {'`', "grave"},      {'{', "braceleft"},    {'|', "bar"},         {'}', "braceright"},
    }};
    for (const auto& [ch, name] : names)
        if (ch == c) return name;
    if (c == '~') return "asciitilde";
    return std::nullopt;
}

// Names are compared after lowering, so "PageUp", "PAGEUP" and "pageup" all give "Page_Up", and
// "esc" and "escape" both give "Escape".
std::optional<std::string> named_keysym(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> names{{
        {"enter", "Return"},
        {"return", "Return"},
        {"tab", "Tab"},
        {"space", "space"},
        {"backspace", "BackSpace"},
        {"delete", "Delete"},
        {"insert", "Insert"},
        {"escape", "Escape"},
        {"esc", "Escape"},
        {"up", "Up"},
        {"down", "Down"},
        {"left", "Left"},
        {"right", "Right"},
        {"home", "Home"},
        {"end", "End"},
        {"pageup", "Page_Up"},
        {"pagedown", "Page_Down"},
        {"plus", "plus"},
    }};
    std::string key = lower(name);
    for (const auto& [text, keysym] : names)
        if (text == key) return std::string(keysym);
    // Function keys "f1" to "f24": an "f" then one or two digits with no leading zero, so "F5"
    // gives "F5" while "f0", "f01" and "f25" are refused; stoi sees at most two digits.
    if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f' &&
        std::all_of(key.begin() + 1, key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        int n = std::stoi(key.substr(1));
        if (n >= 1 && n <= 24 && key[1] != '0') return "F" + std::to_string(n);
    }
    return std::nullopt;
}

std::optional<std::string> keysym(std::string_view key) {
    // A single character is a key of its own: "A" gives "a" and "+" gives "plus", while any other
    // single byte, such as a control or non-ASCII one, is refused.
    if (key.size() == 1) {
        char c = key[0];
        if (std::isalnum(static_cast<unsigned char>(c)))
            return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        if (auto name = punctuation_keysym(c)) return std::string(*name);
        return std::nullopt;
    }
    return named_keysym(key);
}

ShellError bad(std::string_view text, std::string_view why) {
    return ShellError{"invalid accelerator \"" + std::string(text) + "\": " + std::string(why)};
}

}  // namespace

Expected<Accelerator, ShellError> parse_accelerator(std::string_view text) {
    // "+" separates the parts, and is itself a key when it comes last
    // ("Ctrl++").
    std::vector<std::string_view> parts;
    // Trace of "Ctrl++": the first "+" at 4 ends "Ctrl", start becomes 5, and the "+" found there
    // is the last character, so it becomes the key. "Ctrl+" instead ends with an empty part, which
    // is refused as "no key". "a++b" yields an empty middle part, which is refused as "empty
    // part". Every pass either pushes and breaks or moves start past a "+", so the loop ends.
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t plus = text.find('+', start);
        if (plus == start && plus + 1 == text.size()) {
            parts.push_back(text.substr(plus, 1));
            break;
        }
        if (plus == std::string_view::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, plus - start));
        start = plus + 1;
    }
    if (parts.empty() || parts.back().empty()) return unexpected(bad(text, "no key"));

    Accelerator accelerator;
    // Every part but the last is a modifier; a repeat only sets its flag again, so
    // "Ctrl+Control+A" is accepted. CmdOrCtrl means Control and Cmd means Super here.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string modifier = lower(parts[i]);
        if (modifier == "cmdorctrl" || modifier == "commandorcontrol" || modifier == "ctrl" ||
            modifier == "control") {
            accelerator.control = true;
        } else if (modifier == "shift") {
            accelerator.shift = true;
        } else if (modifier == "alt" || modifier == "option") {
            accelerator.alt = true;
        } else if (modifier == "super" || modifier == "cmd" || modifier == "command" ||
                   modifier == "meta") {
            accelerator.super = true;
        } else if (modifier.empty()) {
            return unexpected(bad(text, "empty part"));
        } else {
            return unexpected(bad(text, "unknown modifier \"" + std::string(parts[i]) + "\""));
        }
    }
    // The key is checked only after all modifiers are accepted, so a bad modifier is reported
    // before a bad key.
    auto key = keysym(parts.back());
    if (!key) return unexpected(bad(text, "unknown key \"" + std::string(parts.back()) + "\""));
    accelerator.key = std::move(*key);
    return accelerator;
}

// The tags always come in the order Shift, Control, Alt, Super, whatever the order of the input:
// "CmdOrCtrl+Shift+H" gives "<Shift><Control>h".
std::string gtk_accelerator_name(const Accelerator& accelerator) {
    std::string name;
    if (accelerator.shift) name += "<Shift>";
    if (accelerator.control) name += "<Control>";
    if (accelerator.alt) name += "<Alt>";
    if (accelerator.super) name += "<Super>";
    return name + accelerator.key;
}

}  // namespace tovi::menu_keys
