#pragma once
// The verifier's messages as the page receives them, written out once for
// the signature tests.

#include <string>
#include <string_view>

namespace tovi::updates::expected {

inline const std::string require_message =
    "The update signature does not specify the version it was signed for, which "
    "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
    "`requireSignedVersion`.";

inline std::string mismatch(std::string_view signed_version, std::string_view expected) {
    return "The update was signed for version " + std::string(signed_version) +
           " but the update endpoint announced version " + std::string(expected) +
           ". The endpoint response may have been tampered with to force installing a "
           "different release.";
}

}  // namespace tovi::updates::expected
