#pragma once
// `tovi --update-status`: what the updater knows about this install, read
// from the compiled-in configuration and the update state beside the
// bundle, without a display and without touching the network.

#include <string>

#include "config/package_info.h"
#include "config/record.h"

namespace tovi::app {

// The text printed, one "name: value" line per fact.
std::string update_status_text(const config::Record& record, const config::PackageInfo& package);

}  // namespace tovi::app
