#pragma once
// The administrator route: installing over a bundle in a folder the user may
// not write (an administrator's install, say under /opt).
//
// Root never installs anything the user could have changed. The user's
// process hands over only the package bytes and their signature, as files;
// the helper (tovi-swap, from the installed bundle, owned by root) reads
// them into its own memory, verifies them with its compiled-in key and the
// same rules as the shell, and unpacks them into a folder of its own. After
// the swap the bundle is root's and writable by nobody else, so the next
// update takes this same route again: one password prompt each.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "base/expected.h"
#include "updates/release/available_update.h"
#include "updates/update_error.h"

namespace tovi::updates {

// What the user's process asks the administrator's helper to install.
struct PrivilegedRequest {
    std::filesystem::path bundle;
    std::filesystem::path package_file;    // the package bytes
    std::filesystem::path signature_file;  // the manifest's signature text
    std::string version;                   // announced by the release manifest
    std::string target_key;
};

// The helper's command line: `tovi-swap install BUNDLE PACKAGE SIGNATURE
// VERSION TARGET`. parse_privileged_request reads back what
// privileged_arguments wrote (without the program name).
std::vector<std::string> privileged_arguments(const PrivilegedRequest& request);
UpdateResult<PrivilegedRequest> parse_privileged_request(std::span<const std::string> args);

// The user's side: writes the package and its signature into
// `private_folder` (the user's own, mode 0700) and runs the installed
// bundle's helper through pkexec. Fails with a text when the helper is not
// one only an administrator could have put there, pkexec is missing, the
// administrator refused, or the helper failed.
Expected<void, std::string> request_privileged_install(const AvailableUpdate& update,
                                                       std::span<const std::uint8_t> package,
                                                       const std::filesystem::path& private_folder);

// What the helper knows without asking the user: its compiled-in identity
// and verification rules.
struct AdministratorSettings {
    std::string identifier;
    VerificationSettings verification;
    bool allow_downgrades = false;
};

// The helper's side, run as root: reads the package (at most
// max_package_size bytes) and the signature, verifies them, refuses a
// version that is not newer than the installed bundle's (unless downgrades
// are allowed), and installs with install_package, whose working folders
// root creates. Never asks for privileges again.
UpdateResult<void> install_as_administrator(const PrivilegedRequest& request,
                                            const AdministratorSettings& settings);

inline constexpr std::uint64_t max_privileged_package_size = std::uint64_t{256} << 20;

}  // namespace tovi::updates
