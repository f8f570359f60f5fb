#pragma once
// A cycle's report as one line of text for the user's journal and the
// last-check record: printable, short, with no secret in it. Error texts
// may quote a URL with a proxy's user and password, or a whole signature
// (the verifier names the base64 it could not decode); both are cut out.

#include <string>
#include <string_view>

#include "updates/watcher/watcher.h"

namespace tovi::updates {

// "update check: check failed: <detail>", "update check: update stored and
// announced (0.9.0)", ...
std::string cycle_summary(const CycleReport& report);

// `text` with user information cut out of every "scheme://" address, runs
// of base64 longer than a key id shortened to their start, control
// characters as blanks and invalid UTF-8 as U+FFFD, cut to `max_bytes`.
std::string scrubbed_detail(std::string_view text, std::size_t max_bytes = 400);

}  // namespace tovi::updates
