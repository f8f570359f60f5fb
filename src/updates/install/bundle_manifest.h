#pragma once
// The bundle manifest: a small JSON file at the top of every bundle that
// `cmake --install` lays out and every release packs. It says what the
// folder is, so an update replaces only a folder that is really an install
// of this app (not, say, ~/bin because someone copied `tovi` into it), and
// only with a package that really is the version the release announced.
//
//   {"identifier": "ai.tovi.desktop", "version": "0.9.0", "target": "linux-x86_64-app"}

#include <filesystem>
#include <string>
#include <string_view>

#include "updates/update_error.h"

namespace tovi::updates {

inline constexpr std::string_view bundle_manifest_name = "tovi-bundle.json";

struct BundleManifest {
    std::string identifier;
    std::string version;
    std::string target;
};

// Reads `<bundle>/tovi-bundle.json`: a regular file (not followed through a
// symbolic link) of at most a few KiB holding an object with the three
// string members. Other members are allowed, for later.
UpdateResult<BundleManifest> read_bundle_manifest(const std::filesystem::path& bundle);

// Folders an operating system's package manager owns (/usr, except
// /usr/local, and the like): an install there is updated by that package
// manager, never by the app itself.
bool under_system_package_path(const std::filesystem::path& bundle);

// Whether the folder at `bundle` is an install this program may replace:
// outside the system's package paths, with a bundle manifest naming
// `identifier`. The error names the folder and says why not.
UpdateResult<void> check_updatable_install(const std::filesystem::path& bundle,
                                           std::string_view identifier);

// Whether an unpacked package is the release that was announced: its
// bundle manifest names `identifier`, exactly `version` (build metadata
// included) and a target that `target_key` selects ("linux-x86_64" selects
// "linux-x86_64-app").
UpdateResult<void> check_package_bundle(const std::filesystem::path& unpacked,
                                        std::string_view identifier, std::string_view version,
                                        std::string_view target_key);

}  // namespace tovi::updates
