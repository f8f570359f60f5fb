/*
 * Implements the two update bridge commands over the PendingUpdate slot. pending_update reports
 * the waiting version, while install_update runs the optional install check, takes the update out,
 * verifies, installs and restarts. It stops at the first failing step with that step's message.
 */
#include "bridge/update_commands.h"

#include <optional>

namespace tovi::bridge {

nlohmann::json pending_update(const updates::PendingUpdate& pending) {
    auto version = updates::waiting_version(pending);
    if (!version) return nullptr;
    return *version;
}

Expected<void, std::string> install_update(updates::PendingUpdate& pending,
                                           const InstallSteps& steps) {
    if (steps.check_install) {
        if (auto updatable = steps.check_install(); !updatable)
            return tovi::unexpected(updatable.error().message);
    }
    // Taken before verifying, so the slot is already empty when any later step fails.
    std::optional<updates::WaitingUpdate> taken = pending.take();
    if (!taken) return tovi::unexpected(std::string(nothing_waiting_message));

    if (auto verified = steps.verify(taken->update, taken->package); !verified) {
        return tovi::unexpected(verified.error().message);
    }
    if (auto installed = steps.install(taken->update, taken->package); !installed) {
        return tovi::unexpected(installed.error().message);
    }
    // The restart does not come back, so nothing after it would free the
    // package; let it go first.
    taken.reset();
    steps.restart();
    return {};
}

}  // namespace tovi::bridge
