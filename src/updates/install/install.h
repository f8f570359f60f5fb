#pragma once
// Installing a verified update package: the new bundle replaces the one at
// the update's bundle path, atomically where the system allows, with an
// administrator's consent where the folder is not the user's to write, and
// with the previous bundle never lost (back in place, or parked under a name
// the error message gives). Only a folder whose bundle manifest names this
// app is replaced, and only by a package that is the announced release.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "base/expected.h"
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
    // The administrator route: installs the same verified package over the
    // bundle with an administrator's rights, handing the bytes over through
    // files in `private_folder`. Empty where no higher rights exist (in the
    // administrator's helper itself).
    std::function<Expected<void, std::string>(const AvailableUpdate&, std::span<const std::uint8_t>,
                                              const std::filesystem::path& private_folder)>
        privileged_install;
};

// The system's own: rename-exchange, rename, and request_privileged_install
// (see privileged_install.h).
InstallOperations system_install_operations();

UpdateResult<void> install_package(const AvailableUpdate& update,
                                   std::span<const std::uint8_t> bytes,
                                   const InstallOperations& operations);

// Installs as install_package does, but keeps the previous bundle for the
// update trial: the working folders are made in `trial_folder` (an empty
// folder beside the bundle, on its file system) and the previous bundle ends
// up at kept_previous_bundle(trial_folder) instead of being removed. Where the
// administrator's route had to install, the previous bundle is the
// administrator's and not kept: the answer is then nothing.
UpdateResult<std::optional<std::filesystem::path>> install_package_keeping_previous(
    const AvailableUpdate& update, std::span<const std::uint8_t> bytes,
    const InstallOperations& operations, const std::filesystem::path& trial_folder);

std::filesystem::path kept_previous_bundle(const std::filesystem::path& trial_folder);

// Removes, by detached processes, the unpack folders that installs over
// `bundle` left behind when they were cut short (a crash, a power cut, a
// kill): tovi-unpack-* of this user in the temporary folder and beside the
// bundle. A folder an install is working in is locked by it and left alone.
// Scanning the temporary folder takes a moment: run it off the main thread.
void sweep_install_leftovers(const std::filesystem::path& bundle);

// "Tovi.app" -> "Tovi (previous version).app".
std::string rescue_name(const std::filesystem::path& bundle_file_name);

}  // namespace tovi::updates
