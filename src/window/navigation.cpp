#include "window/navigation.h"

#include "window/main_window.h"

namespace tovi::window {

void go_to(const shell::App& app, std::string_view path) {
    auto main = app.find_window(main_label);
    if (!main) return;
    auto address = cloud_address(app.state<Cloud>(), path);
    if (!address) return;
    // The page stays where it was; there is nobody to tell.
    (void)main->navigate(*address);
}

}  // namespace tovi::window
