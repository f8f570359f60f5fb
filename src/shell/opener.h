#pragma once
// The opening component as shell state: how a URL is handed to the
// system's default application for its scheme. The component (opener/
// opener.h) registers it while the App is built; the main window's link
// policy fetches it with state<Opener>(). open_url returns at once, without
// waiting for the application it starts.

#include <functional>
#include <string_view>

#include "base/expected.h"
#include "shell/error.h"

namespace tovi::shell {

struct Opener {
    std::function<Expected<void, ShellError>(std::string_view url)> open_url;
};

}  // namespace tovi::shell
