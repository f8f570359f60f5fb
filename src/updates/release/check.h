#pragma once
// The update check: asks the release endpoints for the release manifest and
// decides whether a newer release exists for this target.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updates/release/available_update.h"
#include "updates/release/settings.h"
#include "updates/update_error.h"
#include "updates/version.h"

namespace tovi::updates {

struct CheckContext {
    UpdaterSettings settings;
    Version running_version;
    // Parts of the target keys and of the endpoint placeholders.
    std::string target = "linux";
    std::string arch = "x86_64";
    std::string bundle_type = "app";
    // The app's identifier, handed on to the update.
    std::string identifier;
    // The running executable; absent: asked from the operating system.
    std::optional<std::filesystem::path> executable;
};

// No update is an empty optional. Every failure is an UpdateError.
UpdateResult<std::optional<AvailableUpdate>> check_for_update(const CheckContext& context);

// The application bundle that an installation replaces, derived from the
// executable's path (an executable in X.app/Contents/MacOS gives X.app).
UpdateResult<std::filesystem::path> bundle_path_for(const std::filesystem::path& executable);

// An endpoint's URL text with every placeholder replaced.
std::string template_endpoint(std::string_view href, const Version& running,
                              const CheckContext& context);

// The target keys tried in order: "target-arch-bundle_type", "target-arch".
std::vector<std::string> target_keys(const CheckContext& context);

}  // namespace tovi::updates
