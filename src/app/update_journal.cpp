#include "app/update_journal.h"

#include <glib.h>

#include <string>

namespace tovi::app {

void send_to_journal(std::string_view identifier, std::string_view line, bool warning) {
    const std::string message(line);
    const std::string tag(identifier);
    // The journal's priorities are syslog's: 4 warning, 6 info.
    const GLogField fields[] = {
        {"MESSAGE", message.c_str(), -1},
        {"PRIORITY", warning ? "4" : "6", -1},
        {"SYSLOG_IDENTIFIER", tag.c_str(), -1},
    };
    // Straight to the journal's socket; GLib's default writer would print
    // to standard error where no journal is connected, and drop "info".
    (void)g_log_writer_journald(warning ? G_LOG_LEVEL_WARNING : G_LOG_LEVEL_INFO, fields,
                                G_N_ELEMENTS(fields), nullptr);
}

}  // namespace tovi::app
