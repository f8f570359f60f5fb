#pragma once
// One line per update cycle in the user's journal (`journalctl --user -t
// ai.tovi.desktop`), through GLib's journal writer: no library beyond the
// platform the release may ask for. Where no journal listens, nothing is
// written; the last-check record beside the bundle still tells.

#include <string_view>

namespace tovi::app {

// `line` at priority "info" (or "warning"), under `identifier` as
// SYSLOG_IDENTIFIER. The caller has taken every secret out of `line`.
void send_to_journal(std::string_view identifier, std::string_view line, bool warning);

}  // namespace tovi::app
