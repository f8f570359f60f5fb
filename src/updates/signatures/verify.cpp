/*
 * Checks a downloaded package against its manifest. The configured public key and the manifest's
 * signature are each base64-decoded into UTF-8 text and parsed as minisign files, and the package
 * bytes are verified against them. Only then is the signature's trusted comment searched for the
 * version it was signed for. Each step returns at its first failure, so later steps never see a
 * half-checked input.
 */
#include "updates/signatures/verify.h"

#include <optional>
#include <string>

#include "updates/signatures/minisign.h"
#include "updates/signatures/text_encoding.h"
#include "updates/version.h"

namespace tovi::updates {
namespace {

// Matched as the start of one tab-separated field of the trusted comment; the rest of that field,
// untrimmed, is the signed version.
constexpr std::string_view version_field = "version:";

// base64 -> UTF-8 text. The key and the signature share the message for text
// that is not UTF-8; it names the base64 text that was given.
UpdateResult<std::string> decode_base64_text(std::string_view base64) {
    auto bytes = decode_base64(base64);
    if (!bytes) return update_error(std::move(bytes.error()));
    // Bytes that decode but are not UTF-8 stop here, before either minisign parser sees them.
    if (!is_valid_utf8(*bytes)) {
        return update_error("The signature \"" + std::string(base64) +
                            "\" failed to decode. Please provide a valid base64 string: the "
                            "contents of the .minisig signature file made by the release "
                            "tooling, as a string.");
    }
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace

UpdateResult<void> check_signed_version(std::string_view trusted_comment,
                                        std::string_view expected_version,
                                        bool require_signed_version) {
    std::optional<std::string_view> signed_version;
    std::size_t start = 0;
    // Walks the fields between tabs: for "timestamp:1700\tversion:v2.1.0" the second field gives
    // "v2.1.0". The <= lets an empty field after a trailing tab be examined, and the npos check
    // below ends the loop after the last field.
    while (start <= trusted_comment.size()) {
        const std::size_t tab = trusted_comment.find('\t', start);
        const std::string_view field = trusted_comment.substr(
            start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        if (field.substr(0, version_field.size()) == version_field) {
            signed_version = field.substr(version_field.size());
            // The first version field wins; later ones are ignored.
            break;
        }
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }

    if (!signed_version) {
        // A comment without the field passes unless the setting demands it.
        if (!require_signed_version) return {};
        return update_error(
            "The update signature does not specify the version it was signed for, which "
            "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
            "`requireSignedVersion`.");
    }

    bool equal = false;
    // When both texts parse as versions after strip_leading_v, the parsed values decide; if either
    // fails to parse, the texts as given must be identical.
    auto signed_parsed = parse_version(strip_leading_v(*signed_version));
    auto expected_parsed = parse_version(strip_leading_v(expected_version));
    if (signed_parsed && expected_parsed) {
        equal = *signed_parsed == *expected_parsed;
    } else {
        equal = *signed_version == expected_version;
    }
    if (equal) return {};
    return update_error("The update was signed for version " + std::string(*signed_version) +
                        " but the update endpoint announced version " +
                        std::string(expected_version) +
                        ". The endpoint response may have been tampered with to force installing "
                        "a different release.");
}

UpdateResult<void> verify_package_signature(std::span<const std::uint8_t> package,
                                            std::string_view signature_base64,
                                            std::string_view expected_version,
                                            const VerificationSettings& settings) {
    auto key_text = decode_base64_text(settings.pubkey);
    if (!key_text) return unexpected(std::move(key_text.error()));
    auto key = minisign::parse_public_key(*key_text);
    if (!key) return unexpected(std::move(key.error()));

    auto signature_text = decode_base64_text(signature_base64);
    if (!signature_text) return unexpected(std::move(signature_text.error()));
    auto signature = minisign::parse_signature(*signature_text);
    if (!signature) return unexpected(std::move(signature.error()));

    // The version check comes only after this succeeds, so a package with a bad signature reports
    // that failure rather than a version mismatch.
    if (auto verified = minisign::verify(*key, *signature, package); !verified) {
        return unexpected(verified.error());
    }
    return check_signed_version(signature->trusted_comment, expected_version,
                                settings.require_signed_version);
}
}  // namespace tovi::updates
