/*
 * Checks the version code the update check relies on: parse_version's accepted and normalised text
 * and its error reasons, SemVer precedence with build metadata as a tie-breaker in
 * compare_versions, strip_leading_v, and is_newer_release applied to a manifest version after
 * stripping. Fixtures go through must_parse, and the ordering tests compare every pair of an
 * ascending list both ways.
 */
#include "updates/version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovi::updates {
namespace {

// A non-fatal expectation reports a fixture that fails to parse and returns a default Version, so
// the remaining rows still run.
Version must_parse(std::string_view text) {
    auto v = parse_version(text);
    EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error());
    return v ? *v : Version{};
}

// The release rule as the update check applies it: leading "v"s removed from
// the manifest's text, then compared with the running version.
TEST(VersionRule, ReleaseAgainstRunning) {
    struct Case {
        const char* running;
        const char* release;
        bool allow_downgrades;
        bool newer;
    };
    // Without downgrades a release must be strictly newer, with build metadata breaking a
    // precedence tie; with downgrades any release that differs from the running version counts,
    // even only in its metadata, and an equal one does not.
    const std::vector<Case> cases = {
        {"0.8.0", "v0.9.0", false, true},
        {"0.8.0", "vv0.9.0", false, true},
        {"0.8.0", "0.8.0", false, false},
        {"0.8.0", "0.8.0+2", false, true},  // build metadata decides the tie
        {"0.8.0+2", "0.8.0", false, false},
        {"0.8.0+2", "0.8.0+10", false, true},
        {"0.8.0", "0.9.0-beta.1", false, true},
        {"0.8.0", "0.8.0-rc.1", false, false},
        {"0.8.0", "0.7.0", false, false},
        {"0.8.0", "0.7.0", true, true},
        {"0.8.0", "0.8.0", true, false},
        {"0.8.0", "v0.8.0", true, false},
        {"0.8.0", "0.8.0+2", true, true},
        {"0.8.0+2", "0.8.0", true, true},
        {"0.8.0", "0.8.0-rc.1", true, true},
        {"0.8.0", "0.9.0", true, true},
    };
    for (const auto& c : cases) {
        const Version running = must_parse(c.running);
        const Version release = must_parse(strip_leading_v(c.release));
        EXPECT_EQ(is_newer_release(release, running, c.allow_downgrades), c.newer)
            << c.release << " against running " << c.running
            << (c.allow_downgrades ? " with downgrades" : "");
    }
}

// Each list is in strictly ascending order; every pair is checked both ways.
void expect_ascending(const std::vector<const char*>& texts) {
    std::vector<Version> versions;
    for (const char* t : texts) versions.push_back(must_parse(t));
    for (std::size_t i = 0; i < versions.size(); ++i) {
        for (std::size_t j = 0; j < versions.size(); ++j) {
            // Since the list is ascending, index order is the expected order, and i == j checks
            // that a version equals itself.
            const auto expected = i <=> j;
            EXPECT_EQ(compare_versions(versions[i], versions[j]), expected)
                << texts[i] << " vs " << texts[j];
        }
    }
}

TEST(VersionOrder, SemVerPrecedence) {
    // The example chain of SemVer 2.0.0 section 11, plus numeric fields
    // compared as numbers, not text.
    expect_ascending({"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                      "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.2.0",
                      "1.10.0", "2.0.0", "10.0.0"});
    // Numeric identifiers sort before alphanumeric ones and by value even past 64 bits;
    // alphanumerics compare in ASCII order, where '-' comes before 'A' and 'A' before 'a'.
    expect_ascending(
        {"1.0.0-9", "1.0.0-10", "1.0.0-99999999999999999999999", "1.0.0--", "1.0.0-A", "1.0.0-a"});
}

TEST(VersionOrder, BuildMetadataBreaksTies) {
    // No metadata first; digits before other identifiers and by value; the
    // same value with more leading zeros later; a longer list later.
    expect_ascending({"1.0.0", "1.0.0+2", "1.0.0+02", "1.0.0+10", "1.0.0+a", "1.0.0+b", "1.0.0+b.1",
                      "1.0.0+b.1.0"});
    // Metadata never outranks precedence.
    expect_ascending({"1.0.0-rc.1+zzz", "1.0.0", "1.0.1+0"});
}

TEST(VersionParse, NormalisedText) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"0.9.0", "0.9.0"},
        {"1.2.3-rc.1+build.5", "1.2.3-rc.1+build.5"},
        {"1.0.0-x-y-z.--", "1.0.0-x-y-z.--"},
        {"1.0.0+001.sha-5114f85", "1.0.0+001.sha-5114f85"},
        {"18446744073709551615.0.0", "18446744073709551615.0.0"},
    };
    // to_string must reproduce valid input exactly; the largest 64-bit value 18446744073709551615
    // is accepted, while one more is rejected as too large below.
    for (const auto& [in, out] : cases) EXPECT_EQ(must_parse(in).to_string(), out) << in;

    const Version v = must_parse("1.2.3-alpha.7+exp.sha");
    EXPECT_EQ(v.major, 1u);
    EXPECT_EQ(v.minor, 2u);
    EXPECT_EQ(v.patch, 3u);
    EXPECT_EQ(v.pre_release, (std::vector<std::string>{"alpha", "7"}));
    EXPECT_EQ(v.build, (std::vector<std::string>{"exp", "sha"}));
}

TEST(VersionParse, RejectsWithReason) {
    struct Case {
        const char* text;
        const char* reason;  // part of the explanation
    };
    // A leading v is a parse error here, which is why the release rule strips it first.
    const std::vector<Case> cases = {
        {"", "empty"},
        {"0.9", "major.minor.patch"},
        {"1.2.3.4", "three numbers"},
        {"v1.2.3", "major version \"v1\" is not a number"},
        {"01.2.3", "leading zero"},
        {"1.02.3", "leading zero"},
        {"1..3", "minor version number is empty"},
        {"1.2.3-", "empty identifier"},
        {"1.2.3-a..b", "empty identifier"},
        {"1.2.3+", "empty identifier"},
        {"1.2.3-01", "leading zero"},
        {"1.2.3-a_b", "\"a_b\""},
        {"1.2.3+b\xc3\xa9", "ASCII"},
        {"1.2.3 ", "not a number"},
        {" 1.2.3", "not a number"},
        {"18446744073709551616.0.0", "too large"},
        {"1.2.-3", "patch version number is empty"},
    };
    for (const auto& c : cases) {
        auto v = parse_version(c.text);
        ASSERT_FALSE(v.has_value()) << c.text;
        EXPECT_NE(v.error().find(c.reason), std::string::npos) << c.text << " -> " << v.error();
    }
    // Build identifiers may have leading zeros, pre-release alphanumerics too.
    EXPECT_TRUE(parse_version("1.2.3-0a+007"));
}

TEST(VersionParse, StripLeadingV) {
    // Only lower-case v is stripped, any number of times, and a text of nothing but v's becomes
    // empty.
    EXPECT_EQ(strip_leading_v("v0.9.0"), "0.9.0");
    EXPECT_EQ(strip_leading_v("vvv0.9.0"), "0.9.0");
    EXPECT_EQ(strip_leading_v("0.9.0"), "0.9.0");
    EXPECT_EQ(strip_leading_v("V0.9.0"), "V0.9.0");
    EXPECT_EQ(strip_leading_v("vv"), "");
}

}  // namespace
}  // namespace tovi::updates
