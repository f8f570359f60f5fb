#include "bridge/opener.h"

#include <string>
#include <vector>

#include "os/process.h"
#include "shell/opener.h"

namespace tovi::bridge {

Expected<void, shell::ShellError> open_externally(std::string_view url) {
#ifdef __APPLE__
    const std::filesystem::path program = "/usr/bin/open";
    const std::vector<std::string> args{"--", std::string(url)};
#else
    // xdg-open takes exactly one argument and has no "--"; a URL never
    // starts with '-' (its scheme starts with a letter), so it cannot be
    // mistaken for an option.
    auto found = os::find_program("xdg-open");
    if (!found) return unexpected(shell::ShellError{"xdg-open is not on PATH"});
    const std::filesystem::path program = *found;
    const std::vector<std::string> args{std::string(url)};
#endif
    auto status = os::run_and_wait(program, args);
    if (!status) return unexpected(shell::ShellError{status.error().message});
    if (!status->success())
        return unexpected(shell::ShellError{
            program.string() + (status->exited ? " exited with status " : " ended by signal ") +
            std::to_string(status->code)});
    return {};
}

shell::Component opener_component() {
    return shell::Component{std::string(opener_component_name),
                            [](const shell::App& app) -> Expected<void, shell::ShellError> {
                                app.manage(shell::Opener{open_externally});
                                return {};
                            }};
}

}  // namespace tovi::bridge
