#include "shell/command_line.h"

namespace tovi::shell {
namespace {

std::vector<std::string>& captured() {
    static std::vector<std::string> args;
    return args;
}

// glibc calls .init_array entries with main's argc, argv and envp, before
// main and before anything could have rewritten argv.
void capture(int argc, char** argv, char**) {
    auto& args = captured();
    args.clear();
    for (int i = 0; i < argc && argv && argv[i]; ++i) args.emplace_back(argv[i]);
}

[[gnu::section(".init_array"), gnu::used]] void (*const capture_entry)(int, char**,
                                                                       char**) = capture;

}  // namespace

const std::vector<std::string>& command_line() {
    return captured();
}

}  // namespace tovi::shell
