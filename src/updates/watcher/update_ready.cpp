#include "updates/watcher/update_ready.h"

#include <nlohmann/json.hpp>

namespace tovi::updates {

std::string to_json(const ShellUpdateReady& event) {
    // Version texts come from our own version printer, but replace rather
    // than throw should anything non-UTF-8 ever reach here.
    return nlohmann::json{{"version", event.version}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tovi::updates
