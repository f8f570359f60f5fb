#pragma once
// The error value of window-shell operations: one message text.

#include <string>

namespace tovi::shell {

struct ShellError {
    std::string message;
};

}  // namespace tovi::shell
