// Event names the page bridge accepts (declared in shell/bridge.h); plain
// C++ so it is checked without a window.

#include <algorithm>

#include "shell/bridge.h"

namespace tovi::shell {

bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '/' || c == ':' || c == '_';
    });
}

}  // namespace tovi::shell
