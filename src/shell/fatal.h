#pragma once
// Fatal stops during start and for programming errors: the message goes to
// standard error and the process ends with status 101. Nothing is shown in
// a dialog and no cleanup runs.

#include <string_view>

namespace tovi::shell {

inline constexpr int fatal_exit_status = 101;

[[noreturn]] void fatal(std::string_view message);

}  // namespace tovi::shell
