// Acting on links: kept apart from link_target() (links.cpp), which is
// plain data and tested without the window shell.

#include "shell/opener.h"
#include "window/cloud.h"
#include "window/links.h"
#include "window/main_window.h"

namespace tovi::window {

void take_links(const shell::App& app, const std::vector<std::string>& args, bool present) {
    auto main = app.find_window(main_label);
    if (!main) return;
    if (present) (void)main->present();
    const url::Url& cloud = app.state<Cloud>().url;
    for (const std::string& argument : args) {
        LinkTarget target = link_target(argument, cloud);
        switch (target.kind) {
            case LinkTarget::Kind::navigate:
                (void)main->navigate(*target.url);
                break;
            case LinkTarget::Kind::open_externally:
                // Under the opener's rate limit like the page's requests; a
                // refusal reaches nobody.
                (void)app.state<shell::Opener>().open_url(target.url->href());
                break;
            case LinkTarget::Kind::ignore:
                break;
        }
    }
}

}  // namespace tovi::window
