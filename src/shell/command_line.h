#pragma once
// The process's command-line arguments exactly as the kernel handed them
// over (argv[0] included, bytes unchanged, possibly not UTF-8). The entry
// takes no arguments, so the shell captures them itself before main runs.

#include <string>
#include <vector>

namespace tovi::shell {

const std::vector<std::string>& command_line();

}  // namespace tovi::shell
