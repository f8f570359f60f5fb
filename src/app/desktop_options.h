#pragma once
// The options answered before the shell starts (desktop/options.h):
// --help, --version, --register and --unregister print what they did and
// end the process, without a display, a window or the network.

#include <span>
#include <vector>

#include "config/icons.h"

namespace tovi::app {

// Ends the process when the command line holds one of those options (0 on
// success, 1 when registering failed, 2 for a usage error); returns
// otherwise.
void answer_desktop_options();

// The icon at every size the bundle ships, as the shell takes them.
std::vector<std::span<const std::uint8_t>> icon_pngs();

}  // namespace tovi::app
