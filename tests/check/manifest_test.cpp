// Decoding of release manifests: what is accepted and every refusal's text.

#include <gtest/gtest.h>

#include "updates/release/release_manifest.h"

namespace {

using tovi::updates::decode_release_manifest;

// Pairs a manifest that must be refused with the text its refusal must begin with; matching only
// the start lets cases such as an invalid `pub_date` leave out whatever detail follows the colon.
struct RefusedCase {
    const char* manifest;
    const char* message;  // a message that starts with this text
};

// Every text here is well-formed JSON, so each refusal comes from the decoder and not the parser.
// A null `url` is reported like a missing one, and a manifest holding both `version` and `name` is
// refused instead of letting one of them win.
TEST(ReleaseManifest, InvalidManifestsAreRefused) {
    const RefusedCase cases[] = {
        {R"({"version":"0.9.0","signature":"S"})",
         "the `url` field was not set on the updater response"},
        {R"({"version":"0.9.0","url":null,"signature":"S","platforms":null})",
         "the `url` field was not set on the updater response"},
        {R"({"version":"0.9.0","url":"https://r.example/p.tgz"})",
         "the `signature` field was not set on the updater response"},
        {R"({"version":"0.9.0","url":"https://r.example/p.tgz","signature":"S",
             "pub_date":"2024-13-01T00:00:00Z"})",
         "invalid value for `pub_date`: "},
        {R"({"version":"0.9.0","url":"https://r.example/p.tgz","signature":"S","pub_date":5})",
         "invalid type for `pub_date`"},
        {R"({"version":"0.9","url":"https://r.example/p.tgz","signature":"S"})",
         "invalid value for `version`: "},
        {R"({"version":9,"url":"https://r.example/p.tgz","signature":"S"})",
         "invalid type for `version`"},
        {R"({"url":"https://r.example/p.tgz","signature":"S"})",
         "the `version` field was not set on the updater response"},
        {R"({"version":"0.9.0","name":"0.9.0","url":"https://r.example/p.tgz","signature":"S"})",
         "the release version is given twice"},
        {R"({"version":"0.9.0","notes":["a"],"url":"https://r.example/p.tgz","signature":"S"})",
         "invalid type for `notes`"},
        {R"({"version":"0.9.0","url":"p.tgz","signature":"S"})", "invalid value for `url`: "},
        // A present top-level url must be valid even when platforms decide.
        {R"({"version":"0.9.0","url":"p.tgz","platforms":{}})", "invalid value for `url`: "},
        {R"({"version":"0.9.0","platforms":[]})", "invalid type for `platforms`"},
        // One malformed entry spoils the manifest for every target.
        {R"({"version":"0.9.0","platforms":{
              "darwin-x86_64":{"url":"https://r.example/x.tgz","signature":"S"},
              "darwin-aarch64":{"url":"https://r.example/a.tgz"}}})",
         "the `signature` field was not set for platform `darwin-aarch64`"},
        {R"({"version":"0.9.0","platforms":{"darwin-aarch64":{"signature":"S"}}})",
         "the `url` field was not set for platform `darwin-aarch64`"},
        {R"({"version":"0.9.0","platforms":{"darwin-aarch64":{"url":"a.tgz","signature":"S"}}})",
         "invalid value for `url` of platform `darwin-aarch64`: "},
        {R"({"version":"0.9.0","platforms":{"x":{"url":"https://r.example/","signature":null}}})",
         "invalid type for `signature` of platform `x`"},
        {R"({"version":"0.9.0","platforms":{"x":"https://r.example/"}})",
         "invalid platform entry `x`: expected an object"},
        {R"(["0.9.0"])", "the updater response is not a JSON object"},
    };
    for (const auto& c : cases) {
        auto result = decode_release_manifest(nlohmann::json::parse(c.manifest));
        // ASSERT rather than EXPECT: on an accepted manifest the next line would read error() from
        // a success, so the test stops here.
        ASSERT_FALSE(result) << c.manifest;
        // rfind with position 0 only tries a match at index 0, so it returns 0 exactly when the
        // message begins with the expected text and npos otherwise; anything after "invalid value
        // for `url`: " is left free.
        EXPECT_EQ(result.error().message.rfind(c.message, 0), 0u)
            << c.manifest << "\n  got: " << result.error().message;
    }
}

// With no `version`, the version comes from `name`: "vv0.9.0-beta.1+7" reads as 0.9.0-beta.1+7, so
// the leading v characters are dropped. A null `notes` counts as absent, and the unknown `extra`
// member is ignored.
TEST(ReleaseManifest, SinglePackageManifest) {
    auto m = decode_release_manifest(nlohmann::json::parse(
        R"({"name":"vv0.9.0-beta.1+7","notes":null,"pub_date":"2024-05-01T10:00:00+02:00",
            "url":"https://r.example/tovi.tar.gz","signature":"U0lH","extra":{"x":1}})"));
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->version.to_string(), "0.9.0-beta.1+7");
    EXPECT_FALSE(m->notes);
    ASSERT_TRUE(m->pub_date);
    // The +02:00 offset is kept in minutes: 2 × 60 = 120.
    EXPECT_EQ(m->pub_date->offset_minutes, 120);
    EXPECT_FALSE(m->platforms);
    // With no `platforms` map, the top-level package serves every key, so even a made-up key such
    // as "any-key" gets it.
    auto package = tovi::updates::package_for(*m, "any-key");
    ASSERT_TRUE(package);
    EXPECT_EQ(package->url.href(), "https://r.example/tovi.tar.gz");
    EXPECT_EQ(package->signature, "U0lH");
}

// Once `platforms` is present, lookups go only through it. The top-level `url` and `signature` are
// still checked, as a refused case above shows, but they are never returned. The unknown `y`
// member inside an entry is ignored.
TEST(ReleaseManifest, PerPlatformManifestIgnoresTopLevelPackage) {
    auto m = decode_release_manifest(nlohmann::json::parse(
        R"({"version":"0.9.0","notes":"Fixes","url":"https://r.example/top.tgz","signature":"T",
            "platforms":{"darwin-x86_64":{"url":"https://r.example/x.tgz","signature":"X","y":0},
                         "Darwin-x86_64-app":{"url":"https://r.example/c.tgz","signature":"C"}}})"));
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->notes, "Fixes");
    EXPECT_EQ(tovi::updates::package_for(*m, "darwin-x86_64")->signature, "X");
    // Keys match exactly, case included; no top-level fallback.
    EXPECT_FALSE(tovi::updates::package_for(*m, "darwin-x86_64-app"));
    EXPECT_FALSE(tovi::updates::package_for(*m, "linux-x86_64"));
}

}  // namespace
