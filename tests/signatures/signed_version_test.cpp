/*
 * Table-driven test of check_signed_version. Each case gives a trusted comment, the version the
 * update claims, whether a signed version is required, and the exact message expected from the
 * helpers in messages.h. The cases show three rules: the first tab-separated field starting with
 * "version:" decides, leading 'v' characters on a semantic version are ignored, and other texts
 * must match as written.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages.h"
#include "updates/signatures/verify.h"

namespace tovi::updates {
namespace {

using expected::mismatch;
using expected::require_message;

TEST(SignedVersion, TrustedCommentRules) {
    struct Case {
        std::string_view comment;
        std::string_view expected_version;
        // When true, a comment with no version field fails with require_message; when false, it
        // passes.
        bool require;
        std::string error;  // empty: verified
    };
    const std::vector<Case> cases = {
        {"timestamp:1714566600\tfile:tovi.tar.gz\tversion:v0.9.0", "0.9.0", false, ""},
        {"version:0.9.0", "0.9.0", true, ""},
        {"version:vv0.9.0", "0.9.0", true, ""},
        {"version:0.9", "0.9.0", false, mismatch("0.9", "0.9.0")},
        {"version:v0.9", "0.9.0", false, mismatch("v0.9", "0.9.0")},
        // Texts that are not versions are compared as written.
        {"version:0.9", "0.9", false, ""},
        {"version:v0.9", "0.9", false, mismatch("v0.9", "0.9")},
        {"version:0.9.0\tversion:1.0.0", "0.9.0", false, ""},
        {"version:1.0.0\tversion:0.9.0", "0.9.0", false, mismatch("1.0.0", "0.9.0")},
        // Build metadata and pre-release count.
        {"version:0.9.0+2", "0.9.0", false, mismatch("0.9.0+2", "0.9.0")},
        {"version:0.9.0-rc.1", "0.9.0", false, mismatch("0.9.0-rc.1", "0.9.0")},
        {"version:0.9.0+2", "0.9.0+2", false, ""},
        {"version:", "0.9.0", false, mismatch("", "0.9.0")},
        // Only a field that starts with "version:" names a version.
        {"timestamp:1714566600\tfile:tovi.tar.gz", "0.9.0", false, ""},
        {"timestamp:1714566600\tfile:tovi.tar.gz", "0.9.0", true, require_message},
        {"", "0.9.0", true, require_message},
        {"Version:0.9.0", "0.9.0", true, require_message},
        {"file:version:0.9.0", "0.9.0", true, require_message},
        {" version:0.9.0", "0.9.0", true, require_message},
        {"version 0.9.0", "0.9.0", true, require_message},
        {"file:x version:1.0.0\tversion:0.9.0", "0.9.0", true, ""},
    };
    for (const auto& c : cases) {
        auto result = check_signed_version(c.comment, c.expected_version, c.require);
        if (c.error.empty()) {
            // The streamed message is only evaluated when the check fails, so error() is read only
            // on a failed result.
            EXPECT_TRUE(result.has_value()) << c.comment << ": " << result.error().message;
        } else {
            ASSERT_FALSE(result.has_value()) << c.comment;
            EXPECT_EQ(result.error().message, c.error) << c.comment;
        }
    }
}

}  // namespace
}  // namespace tovi::updates
