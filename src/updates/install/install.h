#pragma once
// Installing a verified update package: the new bundle replaces the one at
// the update's bundle path, atomically where the system allows, with an
// administrator's consent where the folder is not the user's to write, and
// with the previous bundle never lost (back in place, or parked under a name
// the error message gives).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <system_error>

#include "base/expected.h"
#include "os/privileged_swap.h"
#include "updates/release/available_update.h"
#include "updates/update_error.h"

namespace tovi::updates {

UpdateResult<void> install_package(const AvailableUpdate& update,
                                   std::span<const std::uint8_t> bytes);

// The steps that move bundles, replaceable so that tests can make chosen ones
// fail. Errors keep the system's errno: permission-denied takes the
// administrator route, anything else the move.
struct InstallOperations {
    using Rename = std::function<Expected<void, std::error_code>(const std::filesystem::path& from,
                                                                 const std::filesystem::path& to)>;
    Rename exchange;
    Rename rename;
    std::function<Expected<void, std::string>(const os::SwapPaths&)> privileged_swap;
};

// The system's own: rename-exchange, rename, and privileged_swap below.
InstallOperations system_install_operations();

UpdateResult<void> install_package(const AvailableUpdate& update,
                                   std::span<const std::uint8_t> bytes,
                                   const InstallOperations& operations);

// The administrator route here: pkexec runs the swap command with the
// bundle's own tovi-swap as the swapper.
Expected<void, std::string> privileged_swap(const os::SwapPaths& paths);

// "Tovi.app" -> "Tovi (previous version).app".
std::string rescue_name(const std::filesystem::path& bundle_file_name);

}  // namespace tovi::updates
