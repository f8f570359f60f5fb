// How refusals name a command (declared in shell/bridge.h). The name comes
// from the page, so what is echoed back is short and plain ASCII: a NUL, a
// line break or a right-to-left override cannot hide in the text a page
// shows or logs.

#include <cstdio>

#include "shell/bridge.h"

namespace tovi::shell {

std::string shown_command_name(std::string_view command) {
    const bool cut = command.size() > shown_command_bytes;
    const std::string_view head = command.substr(0, shown_command_bytes);
    std::string shown;
    shown.reserve(head.size() * 4 + 3);
    for (unsigned char c : head) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            shown += escaped;
        }
    }
    if (cut) shown += "...";
    return shown;
}

std::string not_allowed_message(std::string_view command) {
    return "Command " + shown_command_name(command) + " not allowed by ACL";
}

std::string not_found_message(std::string_view command) {
    return "Command " + shown_command_name(command) + " not found";
}

}  // namespace tovi::shell
