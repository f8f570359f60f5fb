#pragma once
// Proof that a downloaded package is the release the manifest announced:
// its minisign signature by the configured key and, when the signature's
// trusted comment names one, the version it was signed for.

#include <cstdint>
#include <span>
#include <string_view>

#include <string>

#include "updates/update_error.h"

namespace tovi::updates {

// What verification needs from the configuration.
struct VerificationSettings {
    std::string pubkey;  // base64 text of a minisign public-key file
    bool require_signed_version = false;
};

// Synchronous, no side effects; reads the package bytes once, in place.
// `signature_base64` is the manifest's signature text (base64 of a minisign
// signature file), `expected_version` the version the manifest announced.
UpdateResult<void> verify_package_signature(std::span<const std::uint8_t> package,
                                            std::string_view signature_base64,
                                            std::string_view expected_version,
                                            const VerificationSettings& settings);

// The signed-version check alone, on the text of a trusted comment.
UpdateResult<void> check_signed_version(std::string_view trusted_comment,
                                        std::string_view expected_version,
                                        bool require_signed_version);

}  // namespace tovi::updates
