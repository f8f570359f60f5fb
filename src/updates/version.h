#pragma once
// Semantic versions (SemVer 2.0.0, parsed strictly) and the order the
// updater uses: SemVer precedence, then build metadata as the last
// tie-break (no metadata first; digit identifiers before others, by value,
// more leading zeros later; a longer list later).

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace tovi::updates {

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers
    std::vector<std::string> build;        // dot-separated identifiers

    // Normalised text: "1.2.3-rc.1+build.5".
    std::string to_string() const;
    // Equal in every part, build metadata included.
    bool operator==(const Version&) const = default;
};

// Strict SemVer 2.0.0; the error explains what is wrong.
Expected<Version, std::string> parse_version(std::string_view text);

// Removes every leading 'v' (manifests and trusted comments may write "v0.9.0").
std::string_view strip_leading_v(std::string_view text);

// Total order with the build-metadata tie-break described above.
std::strong_ordering compare_versions(const Version& a, const Version& b);

// The version rule of the update check: strictly later, or, when downgrades
// are allowed, different in any part.
bool is_newer_release(const Version& release, const Version& running, bool allow_downgrades);

}  // namespace tovi::updates
