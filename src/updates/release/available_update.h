#pragma once
// A newer release found by the update check, with everything the download,
// verification and installation need.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "updates/release/settings.h"
#include "updates/release/timestamp.h"
#include "url/url.h"

namespace tovi::updates {

struct AvailableUpdate {
    std::string version;          // normalised release version, no leading "v"
    std::string current_version;  // the running version
    std::optional<Timestamp> published_at;
    std::optional<std::string> notes;
    std::string target_key;
    url::Url package_url;
    std::string signature;    // as the manifest gives it
    nlohmann::json manifest;  // the whole response document
    TransferSettings transfer;
    VerificationSettings verification;
    std::filesystem::path bundle_path;
    // The app's identifier ("ai.tovi.desktop"): the bundle at bundle_path and
    // the package must both name it in their bundle manifests.
    std::string identifier;
};

}  // namespace tovi::updates
