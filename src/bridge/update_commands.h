#pragma once
// The two commands the cloud page may call: pending_update and
// install_update. pending_update answers on the main thread inside the
// bridge call; install_update runs on a thread of its own (the program's
// handler, update_handler.h), so its steps must not touch the window.

#include <functional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "base/expected.h"
#include "updates/release/available_update.h"
#include "updates/update_error.h"
#include "updates/watcher/pending_update.h"

namespace tovi::bridge {

// The waiting version as a JSON string, or JSON null. Arguments are ignored.
nlohmann::json pending_update(const updates::PendingUpdate& pending);

// What install_update does with the update it takes out of the slot.
struct InstallSteps {
    std::function<updates::UpdateResult<void>(const updates::AvailableUpdate&,
                                              std::span<const std::uint8_t>)>
        verify;
    std::function<updates::UpdateResult<void>(const updates::AvailableUpdate&,
                                              std::span<const std::uint8_t>)>
        install;
    // The restart request; in the program it never returns.
    std::function<void()> restart;
    // Whether the running app is an install that may be replaced. Asked
    // first, so that a copy of the program outside its bundle is told why
    // (the watcher never downloads for it, so nothing would be waiting).
    // Empty: not asked.
    std::function<updates::UpdateResult<void>()> check_install;
};

inline constexpr std::string_view nothing_waiting_message = "No update is waiting.";
inline constexpr std::string_view install_running_message = "An update is being installed.";

// Refuses when the running app is not an updatable install (the slot is not
// touched). Otherwise takes the waiting update out (the slot stays empty
// whatever happens),
// verifies it again, installs it and asks for the restart. Returns only
// when something failed, with the failure's message unchanged, or when a
// restart function returns (a test's).
Expected<void, std::string> install_update(updates::PendingUpdate& pending,
                                           const InstallSteps& steps);

}  // namespace tovi::bridge
