#include "desktop/desktop_entry.h"

#include "base/utf8.h"

namespace tovi::desktop {
namespace {

bool has_control_character(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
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
    const std::string exe = fields.executable.string();
    if (!fields.executable.is_absolute())
        return unexpected("the program's path is not absolute: " + replace_invalid_utf8(exe));
    if (!is_valid_utf8(exe))
        return unexpected("the program's path is not UTF-8, which a desktop entry cannot hold: " +
                          replace_invalid_utf8(exe));
    // The specification writes a literal % as %%, but GLib looks for the
    // program under the unexpanded name and drops the entry: no way to
    // write such a path that launchers run.
    if (exe.find('%') != std::string::npos)
        return unexpected("a desktop entry cannot start a program whose path holds '%': " + exe);
    for (std::string_view text :
         {std::string_view(fields.identifier), std::string_view(fields.name),
          std::string_view(fields.comment)}) {
        if (!is_valid_utf8(text) || has_control_character(text) || text.empty())
            return unexpected("\"" + replace_invalid_utf8(text) +
                              "\" cannot be written into a desktop entry");
    }
    std::string mime_types;
    for (const std::string& scheme : fields.url_schemes)
        mime_types += "x-scheme-handler/" + scheme + ";";

    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    // The newest version the validators of Debian 12 know; nothing here
    // needs a later one.
    text += "Version=1.4\n";
    // Values are strings to the launcher: a backslash in them starts an
    // escape ("C:\new" would split across lines).
    text += "Name=" + escape_value(fields.name) + "\n";
    text += "Comment=" + escape_value(fields.comment) + "\n";
    // %u: a link of our scheme, clicked elsewhere, arrives as the argument.
    text += "Exec=" + escape_value(quote_exec_argument(exe)) + " %u\n";
    // The launcher hides the entry when the bundle is gone.
    text += "TryExec=" + escape_value(exe) + "\n";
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
