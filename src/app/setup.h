#pragma once
// The setup hook: runs once when the main loop is ready and wires the shell
// together: endpoint, Cloud, an empty PendingUpdate, the main window.

#include <optional>

#include "base/expected.h"
#include "shell/app.h"
#include "url/url.h"

namespace tovi::app {

// `frontend_dist` is the compiled-in frontendDist when it is a URL. An
// unusable endpoint stops the process ("frontendDist must be the URL of the
// Cloud", status 101); a window that cannot be built is returned.
Expected<void, shell::ShellError> setup(const shell::App& app,
                                        const std::optional<url::Url>& frontend_dist);

}  // namespace tovi::app
