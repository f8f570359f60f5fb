#include "window/main_window.h"

#include <string>

#include "window/link_policy.h"

namespace tovi::window {

// Builds the main window on the endpoint with a fixed label, title and sizes and a
// remembered-state file. Every new-window request from the page goes through link_policy.
Expected<void, shell::ShellError> create_main_window(const shell::App& app,
                                                     const url::Url& endpoint) {
    auto built = shell::WindowBuilder(app, std::string(main_label), endpoint)
                     .title(std::string(main_title))
                     .inner_size(main_inner_size)
                     .min_inner_size(main_min_inner_size)
                     .remember_as(std::string(main_state_file))
                     .on_new_window([app](const url::Url& url) { return link_policy(app, url); })
                     .build();
    // Only a build failure is passed on; on success the shell holds the window.
    if (!built) return unexpected(built.error());
    return {};
}

}  // namespace tovi::window
