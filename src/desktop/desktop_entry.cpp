#include "desktop/desktop_entry.h"

#include "base/utf8.h"

namespace tovi::desktop {
namespace {

// The format's rules for what a value may hold, in one place: every key
// below gets its value through one of these.

bool is_control(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

bool has_control_character(std::string_view text) {
    for (unsigned char c : text)
        if (is_control(c)) return true;
    return false;
}

// A value quoted in a message for the terminal: a control character there
// would move the cursor or hide the rest, so it is shown as \xNN.
std::string printable(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string shown;
    for (unsigned char c : replace_invalid_utf8(text)) {
        if (is_control(c)) {
            shown += "\\x";
            shown += hex[c >> 4];
            shown += hex[c & 0xf];
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

// Values of type string and localestring: UTF-8 without control
// characters. The format has escapes for newline, tab and carriage return,
// but desktop-file-validate rejects the others, and no launcher shows a
// name or starts a path with any of them as intended: refused, as '%' in
// the path is.
Expected<std::string, std::string> text_value(std::string_view what, std::string_view text) {
    if (text.empty()) return unexpected(std::string(what) + " is empty");
    if (!is_valid_utf8(text))
        return unexpected(std::string(what) +
                          " is not UTF-8, which a desktop entry cannot hold: " + printable(text));
    if (has_control_character(text))
        return unexpected(std::string(what) + " holds a control character, which a desktop entry " +
                          "cannot hold: " + printable(text));
    return escape_value(text);
}

// The desktop file ID names the entry's file, its icon and the window
// class: the reverse-DNS shape of a D-Bus name ("ai.tovi.desktop"), so it
// needs no escaping in any of the three.
bool is_identifier(std::string_view id) {
    if (id.empty() || id.size() > 255 || id.front() == '.' || id.back() == '.') return false;
    bool element_start = true, dotted = false;
    for (char c : id) {
        if (c == '.') {
            if (element_start) return false;
            element_start = dotted = true;
            continue;
        }
        const bool letter =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && !element_start)) return false;
        element_start = false;
    }
    return dotted;
}

// A URL scheme as RFC 3986 writes it: no ';' to split the MimeType list,
// nothing to escape.
bool is_url_scheme(std::string_view scheme) {
    if (scheme.empty()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        const char c = scheme[i];
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool rest = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!alpha && (i == 0 || !rest)) return false;
    }
    return true;
}

// The program's path, for Exec (quoted as one argument, then escaped as a
// string) and TryExec (escaped as a string).
Expected<std::string, std::string> checked_program_path(const std::filesystem::path& executable) {
    const std::string exe = executable.string();
    if (!executable.is_absolute())
        return unexpected("the program's path is not absolute: " + printable(exe));
    // The specification writes a literal % as %%, but GLib looks for the
    // program under the unexpanded name and drops the entry: no way to
    // write such a path that launchers run.
    if (exe.find('%') != std::string::npos)
        return unexpected("a desktop entry cannot start a program whose path holds '%': " +
                          printable(exe));
    if (auto checked = text_value("the program's path", exe); !checked)
        return unexpected(checked.error());
    return exe;
}

}  // namespace

std::string desktop_entry_file_name(std::string_view identifier) {
    return std::string(identifier) + ".desktop";
}

std::string quote_exec_argument(std::string_view argument) {
    // Quoting every argument is always valid and spares deciding which of
    // the reserved characters (space, quotes, $, `, \, ;, ...) occur.
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
        // A literal percent sign would start a field code.
        if (c == '%') quoted += '%';
    }
    quoted += '"';
    return quoted;
}

std::string escape_value(std::string_view value) {
    std::string escaped;
    for (char c : value) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::string comment_from_description(std::string_view description, std::string_view name) {
    for (std::string_view dash : {" \u2014 ", " - ", ": "}) {
        std::string prefix = std::string(name) + std::string(dash);
        if (description.starts_with(prefix) && description.size() > prefix.size())
            return std::string(description.substr(prefix.size()));
    }
    return std::string(description);
}

Expected<std::string, std::string> desktop_entry_text(const DesktopEntryFields& fields) {
    auto exe = checked_program_path(fields.executable);
    if (!exe) return unexpected(exe.error());
    if (!is_identifier(fields.identifier))
        return unexpected("\"" + printable(fields.identifier) +
                          "\" is not an application identifier (letters, digits, '_' and '-' "
                          "in dot-separated parts)");
    auto name = text_value("the name", fields.name);
    if (!name) return unexpected(name.error());
    auto comment = text_value("the comment", fields.comment);
    if (!comment) return unexpected(comment.error());
    std::string mime_types;
    for (const std::string& scheme : fields.url_schemes) {
        if (!is_url_scheme(scheme))
            return unexpected("\"" + printable(scheme) + "\" is not a URL scheme");
        mime_types += "x-scheme-handler/" + scheme + ";";
    }

    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    // The newest version the validators of Debian 12 know; nothing here
    // needs a later one.
    text += "Version=1.4\n";
    // Values are strings to the launcher: a backslash in them starts an
    // escape ("C:\new" would split across lines).
    text += "Name=" + *name + "\n";
    text += "Comment=" + *comment + "\n";
    // %u: a link of our scheme, clicked elsewhere, arrives as the argument.
    text += "Exec=" + escape_value(quote_exec_argument(*exe)) + " %u\n";
    // The launcher hides the entry when the bundle is gone.
    text += "TryExec=" + escape_value(*exe) + "\n";
    text += "Icon=" + fields.identifier + "\n";
    text += "Terminal=false\n";
    text += "Categories=Network;\n";
    if (!mime_types.empty()) text += "MimeType=" + mime_types + "\n";
    text += "StartupNotify=true\n";
    // The class our windows carry on X11 (their app id on Wayland).
    text += "StartupWMClass=" + fields.identifier + "\n";
    return text;
}

}  // namespace tovi::desktop
