/*
 * Checks the shipped record's production values and its updater settings, that the updater public
 * key is the release key file in base64, how parse_record sorts the forms of frontendDist, and
 * which package information parse_package_info accepts. The record is read straight from the
 * source tree, and its parsed document is then handed to updates::parse_updater_settings, so one
 * parse feeds both layers. Version checks follow semantic versioning: three numeric parts with no
 * leading zeros, and optional dot-separated pre-release and build parts.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include <string>

#include "config/package_info.h"
#include "config/record.h"
#include "support/files.h"
#include "updates/release/settings.h"

namespace tovi::config {
namespace {

using testing::read_file;

// The shipped record, read from the source tree whatever TOVI_CONFIG says.
TEST(ShippedRecord, HoldsTheProductionValues) {
    auto record = parse_record(read_file(TOVI_SOURCE_DIR "/config/tovi.json"));
    ASSERT_TRUE(record.has_value()) << record.error();
    EXPECT_EQ(record->product_name, "Tovi");
    EXPECT_EQ(record->version, "0.8.0");
    EXPECT_EQ(record->identifier, "ai.tovi.desktop");
    auto dist = record->frontend_dist_url();
    ASSERT_TRUE(dist.has_value());
    EXPECT_EQ(dist->scheme(), "https");
    EXPECT_EQ(dist->path(), "/");

    // The updater settings are read from the document already parsed, not from the file a second
    // time.
    auto settings = updates::parse_updater_settings(record->document);
    ASSERT_TRUE(settings.has_value()) << settings.error().message;
    ASSERT_EQ(settings->endpoints.size(), 1u);
    EXPECT_EQ(settings->endpoints[0].scheme(), "https");
    EXPECT_EQ(settings->endpoints[0].path(), "/storage/v1/object/public/releases/latest.json");
    EXPECT_FALSE(settings->allow_downgrades);
    // Our release tooling always signs the version, so an old package signed
    // without one cannot be replayed as a newer release.
    EXPECT_TRUE(settings->verification.require_signed_version);
    ASSERT_TRUE(settings->windows.has_value());
    EXPECT_EQ(settings->windows->install_mode, updates::InstallMode::quiet);
}

// pubkey is the base64 of the whole public-key file in config/, which is a
// minisign public key.
TEST(ShippedRecord, PubkeyIsTheBase64OfTheReleasePublicKeyFile) {
    auto record = parse_record(read_file(TOVI_SOURCE_DIR "/config/tovi.json"));
    ASSERT_TRUE(record.has_value());
    const std::string pubkey = record->document.value["plugins"]["updater"]["pubkey"];
    EXPECT_EQ(pubkey.size(), 152u);
    const std::string file = read_file(TOVI_SOURCE_DIR "/config/release.pub");
    // A buffer as long as the base64 text is always large enough, because decoding only shrinks
    // it; it is cut to the decoded length afterwards.
    std::string decoded(pubkey.size(), '\0');
    size_t len = 0;
    ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(),
                                pubkey.data(), pubkey.size(), nullptr, &len, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    decoded.resize(len);
    EXPECT_EQ(decoded, file);
    // rfind from position 0 is a prefix test: it returns 0 only when the text starts with the
    // header.
    EXPECT_EQ(decoded.rfind("untrusted comment: minisign public key ", 0), 0u);
    // Second line: base64 of "Ed" + 8-byte key id + 32-byte key.
    auto nl = decoded.find('\n');
    // This is everything after the first newline. Trailing newlines are stripped because no
    // characters are passed as ignorable, so the decoder would refuse them.
    std::string key_line = decoded.substr(nl + 1);
    while (!key_line.empty() && key_line.back() == '\n') key_line.pop_back();
    unsigned char raw[64];
    ASSERT_EQ(sodium_base642bin(raw, sizeof raw, key_line.data(), key_line.size(), nullptr, &len,
                                nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    // 2 + 8 + 32 = 42 decoded bytes, of which the first two are the algorithm letters.
    EXPECT_EQ(len, 42u);
    EXPECT_EQ(raw[0], 'E');
    EXPECT_EQ(raw[1], 'd');
}

TEST(Record, FrontendDistForms) {
    struct Case {
        const char* json;
        // The value is compared with the variant's index() for the three present forms.
        int form;  // 0 URL, 1 folder, 2 file list, -1 absent, -2 error
    } cases[] = {
        {R"({"frontendDist": "https://cloud.tovi.ai/"})", 0},
        {R"({"frontendDist": "../dist"})", 1},
        {R"({"frontendDist": ["index.html", "app.js"]})", 2},
        {R"({})", -1},
        {R"({"frontendDist": null})", -1},
        {R"({"frontendDist": 7})", -2},
        {R"({"frontendDist": ["index.html", 1]})", -2},
        {R"({"version": 8})", -2},
        {R"([1, 2])", -2},
        {R"({"frontendDist": )", -2},
    };
    for (const auto& c : cases) {
        auto record = parse_record(c.json);
        // A wrongly typed frontendDist, a non-string version, a non-object document and truncated
        // JSON each make the whole record fail, not only that field.
        if (c.form == -2) {
            EXPECT_FALSE(record.has_value()) << c.json;
            continue;
        }
        ASSERT_TRUE(record.has_value()) << c.json << ": " << record.error();
        if (c.form == -1) {
            EXPECT_FALSE(record->frontend_dist.has_value()) << c.json;
        } else {
            ASSERT_TRUE(record->frontend_dist.has_value()) << c.json;
            EXPECT_EQ(static_cast<int>(record->frontend_dist->index()), c.form) << c.json;
            // Only the URL form yields a URL; a folder or a file list yields none.
            EXPECT_EQ(record->frontend_dist_url().has_value(), c.form == 0) << c.json;
        }
    }
}

TEST(PackageInfo, RefusesIncompleteInformation) {
    // Each entry lacks one thing: a third version part, a version without a leading zero, the
    // authors key, a string name, or valid JSON.
    const char* bad[] = {
        R"({"name":"Tovi","version":"0.8","authors":"","description":"d","packageName":"p"})",
        R"({"name":"Tovi","version":"0.08.0","authors":"","description":"d","packageName":"p"})",
        R"({"name":"Tovi","version":"0.8.0","description":"d","packageName":"p"})",
        R"({"name":1,"version":"0.8.0","authors":"","description":"d","packageName":"p"})",
        R"(not json)",
    };
    for (const char* json : bad) EXPECT_FALSE(parse_package_info(json).has_value()) << json;
}

TEST(PackageInfo, TakesASemanticVersionWithPreReleaseAndBuild) {
    // Refused versions include an empty pre-release or build part, an empty identifier between
    // dots, a numeric pre-release identifier with a leading zero, an underscore, a leading v and a
    // two-part version.
    struct Case {
        const char* version;
        bool ok;
    } cases[] = {
        {"0.9.0", true},         {"0.9.0-rc.1", true},   {"1.2.3-beta.0+build.007", true},
        {"0.9.0+staging", true}, {"0.9.0-", false},      {"0.9.0+", false},
        {"0.9.0-rc..1", false},  {"0.9.0-01", false},    {"0.9.0-rc_1", false},
        {"v0.9.0", false},       {"0.9.0-rc.1+", false}, {"0.9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        const std::string json = std::string(R"({"name":"Tovi","version":")") + c.version +
                                 R"(","authors":"","description":"d","packageName":"p"})";
        auto info = parse_package_info(json);
        EXPECT_EQ(info.has_value(), c.ok);
        if (info) {
            // An accepted version is kept whole, with its pre-release and build parts.
            EXPECT_EQ(info->version, c.version);
        }
    }
    auto info = parse_package_info(
        R"({"name":"Tovi","version":"2.10.3-rc.1","authors":"","description":"d","packageName":"p"})");
    ASSERT_TRUE(info);
    // 2.10.3-rc.1 splits into 2, 10 and 3; the -rc.1 suffix does not enter patch.
    EXPECT_EQ(info->major, 2u);
    EXPECT_EQ(info->minor, 10u);
    EXPECT_EQ(info->patch, 3u);
}

}  // namespace
}  // namespace tovi::config
