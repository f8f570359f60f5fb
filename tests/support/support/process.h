#pragma once
// Running a program directly (no shell) with its standard streams on the
// null device.

#include <string>
#include <vector>

namespace tovi::testing {

// argv[0] is the program's path (not searched on PATH). Its exit status,
// 128 + the signal that ended it, or 127 when it could not be started.
int run_program(const std::vector<std::string>& argv);

}  // namespace tovi::testing
