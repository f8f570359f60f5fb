#include "app/command_lines.h"

#include "window/links.h"

namespace tovi::app {
namespace {

std::vector<std::string> without_program(const std::vector<std::string>& args) {
    if (args.empty()) return {};
    return {args.begin() + 1, args.end()};
}

}  // namespace

void take_command_lines(const shell::App& app) {
    // A successor's arguments are its predecessor's, whose links were taken
    // when it started: an update must not open them again.
    if (!app.took_over()) window::take_links(app, without_program(app.args()), false);
    app.on_command_line([](const shell::App& running, const std::vector<std::string>& args) {
        window::take_links(running, without_program(args), true);
    });
}

}  // namespace tovi::app
