#include "window/link_policy.h"

#include "shell/opener.h"

namespace tovi::window {

shell::NewWindowDecision link_policy(const shell::App& app, const url::Url& url) {
    if (opens_externally(url.scheme())) {
        // Failures reach nobody: the page cannot tell, and nothing retries.
        (void)app.state<shell::Opener>().open_url(url.href());
    }
    return shell::NewWindowDecision::deny;
}

}  // namespace tovi::window
