#pragma once
// The release manifest served by the release endpoint, decoded and checked:
// the release version, and either one package for every target or one
// package per target key.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "updates/release/timestamp.h"
#include "updates/update_error.h"
#include "updates/version.h"
#include "url/url.h"

namespace tovi::updates {

struct PlatformEntry {
    url::Url url;
    std::string signature;
};

struct ReleaseManifest {
    Version version;  // leading "v" characters removed
    std::optional<std::string> notes;
    std::optional<Timestamp> pub_date;
    // Present: a per-platform manifest (keys matched exactly).
    std::optional<std::map<std::string, PlatformEntry>> platforms;
    // The top-level package; both are present in a single-package manifest.
    std::optional<url::Url> url;
    std::optional<std::string> signature;
};

// Decodes a parsed response body. Every entry of "platforms" must be valid,
// also entries for other targets.
UpdateResult<ReleaseManifest> decode_release_manifest(const nlohmann::json& document);

// The package for a target key: from the platform entry with exactly that
// key, or the top-level package of a single-package manifest.
std::optional<PlatformEntry> package_for(const ReleaseManifest& manifest,
                                         const std::string& target_key);

}  // namespace tovi::updates
