// Validation of the `updater` section, case by case.

#include <gtest/gtest.h>

#include "updates/release/settings.h"

namespace {

using tovi::updates::InstallMode;
using tovi::updates::parse_updater_settings;
using tovi::updates::UpdateResult;
using tovi::updates::UpdaterSettings;

// This exact text is expected whenever an endpoint is not https and insecure transport is not
// allowed. One non-https entry among https ones is enough, as the ftp case shows.
constexpr const char* kInsecure =
    "The configured updater endpoint must use a secure protocol like `https`.";

// Wraps the section under plugins.updater and reads it with the config's own JSON reader, which
// lets a key appear twice so the duplicate checks can be reached. A parse failure is only recorded
// here, because gtest's ASSERT cannot be used in a helper that returns a value.
UpdateResult<UpdaterSettings> parse_section(const std::string& section) {
    auto doc = tovi::config::parse_json_document(R"({"plugins":{"updater":)" + section + "}}");
    EXPECT_TRUE(doc) << section;
    return parse_updater_settings(*doc);
}

// Unlike the manifest cases, the message here must match in full.
struct InvalidCase {
    const char* section;
    const char* message;
};

// Type errors name a key by its camelCase name even when the kebab-case one was written, as with
// dangerous-accept-invalid-certs, and they give the JSON type found. A key given under both names
// is reported "twice" with both spellings, while one spelling repeated is reported "more than
// once" under that spelling. The array form is positional and must hold exactly 8 values, and its
// last value is checked like the `windows` object.
TEST(UpdaterSettings, InvalidSectionsAreRefusedWithTheirReason) {
    const InvalidCase cases[] = {
        {R"({"endpoints":["http://r.example/latest.json"],"pubkey":"K"})", kInsecure},
        {R"({"endpoints":["https://a.example/","ftp://b.example/"],"pubkey":"K"})", kInsecure},
        {R"({"endpoints":["https://r.example/"]})",
         "invalid `updater` configuration: `pubkey` is missing"},
        {R"({"pubkey":7})",
         "invalid `updater` configuration: `pubkey` must be a string, not a number"},
        {R"({"pubkey":"K","allowDowngrades":"yes"})",
         "invalid `updater` configuration: `allowDowngrades` must be a boolean, not a string"},
        {R"({"pubkey":"K","dangerous-accept-invalid-certs":null})",
         "invalid `updater` configuration: `dangerousAcceptInvalidCerts` must be a boolean, not "
         "null"},
        {R"({"pubkey":"K","endpoints":"https://r.example/"})",
         "invalid `updater` configuration: `endpoints` must be an array of URL strings, not a "
         "string"},
        {R"({"pubkey":"K","endpoints":[5]})",
         "invalid `updater` configuration: every entry of `endpoints` must be a URL string, not a "
         "number"},
        {R"({"pubkey":"K","windows":{"installMode":"silent"}})",
         "invalid `updater` configuration: `windows.installMode` must be one of `basicUi`, `quiet` "
         "or `passive`, not `silent`"},
        {R"({"pubkey":"K","windows":{"installer-args":["/S",1]}})",
         "invalid `updater` configuration: every entry of `windows.installerArgs` must be a "
         "string, "
         "not a number"},
        {R"({"pubkey":"K","windows":["quiet",[]]})",
         "invalid `updater` configuration: `windows` must be an object, not an array"},
        // The same key twice, under its two names or under one.
        {R"({"pubkey":"K","allowDowngrades":true,"allow-downgrades":true})",
         "invalid `updater` configuration: `allowDowngrades` is given twice (as `allowDowngrades` "
         "and `allow-downgrades`)"},
        {R"({"pubkey":"K","pubkey":"L"})",
         "invalid `updater` configuration: `pubkey` is given more than once"},
        {R"({"pubkey":"K","require-signed-version":true,"require-signed-version":false})",
         "invalid `updater` configuration: `require-signed-version` is given more than once"},
        {R"({"pubkey":"K","windows":{"installMode":"quiet","install-mode":"quiet"}})",
         "invalid `updater` configuration: `installMode` is given twice (as `installMode` and "
         "`install-mode`)"},
        {R"({"pubkey":"K","windows":{"installerArgs":[],"installerArgs":[]}})",
         "invalid `updater` configuration: `installerArgs` is given more than once"},
        {R"([false,false,false,[],"K",false,false])",
         "invalid `updater` configuration: the array form must hold exactly 8 values, not 7"},
        {R"([false,false,false,[],"K",false,false,{"installMode":"x"}])",
         "invalid `updater` configuration: `windows.installMode` must be one of `basicUi`, "
         "`quiet` or `passive`, not `x`"},
        {R"("https://r.example/")",
         "invalid `updater` configuration: the section must be an object, not a string"},
        {"null", "invalid `updater` configuration: the section must be an object, not null"},
    };
    for (const auto& c : cases) {
        auto result = parse_section(c.section);
        ASSERT_FALSE(result) << c.section;
        // Equality, not a prefix: any change in a message's wording breaks its case.
        EXPECT_EQ(result.error().message, c.message) << c.section;
    }
}

// Insecure transport is allowed in each request, so none of these can be refused for not being
// https. The refusal must come from the URL not being absolute: a bare path, a host without a
// scheme, and an empty string.
TEST(UpdaterSettings, EndpointsMustBeAbsoluteUrls) {
    for (const char* endpoint : {"/releases/latest.json", "releases.example/latest.json", ""}) {
        auto result = parse_section(std::string(R"({"pubkey":"K","endpoints":[")") + endpoint +
                                    R"("],"dangerousInsecureTransportProtocol":true})");
        ASSERT_FALSE(result) << endpoint;
        EXPECT_NE(result.error().message.find("is not an absolute URL"), std::string::npos)
            << result.error().message;
    }
}

// Each document parses, the doubled `updater` key included, so the refusal comes from finding the
// section. It may be absent, sit under a `plugins` that is empty or an array, sit under a root
// array, or be given twice, and every one of these messages starts with the same prefix.
TEST(UpdaterSettings, MissingOrDoubledSectionIsRefused) {
    for (const char* doc : {"{}", R"({"plugins":{}})", R"({"plugins":[]})", "[]",
                            R"({"plugins":{"updater":{"pubkey":"K"},"updater":{"pubkey":"K"}}})"}) {
        auto parsed = tovi::config::parse_json_document(doc);
        ASSERT_TRUE(parsed) << doc;
        auto result = parse_updater_settings(*parsed);
        ASSERT_FALSE(result) << doc;
        EXPECT_EQ(result.error().message.rfind("invalid `updater` configuration: the section", 0),
                  0u)
            << result.error().message;
    }
}

// Keys the validator does not know are ignored even when repeated, unlike known keys, which are
// refused when doubled. Every flag defaults to false and the headers to empty.
TEST(UpdaterSettings, DefaultsAndTheCompiledInShape) {
    auto s = parse_section(
        R"({"endpoints":["https://r.example/storage/v1/object/public/releases/latest.json"],
            "pubkey":"K","windows":{"installMode":"quiet"},"unknownKey":1,"unknownKey":2})");
    ASSERT_TRUE(s) << s.error().message;
    ASSERT_EQ(s->endpoints.size(), 1u);
    EXPECT_EQ(s->endpoints[0].href(),
              "https://r.example/storage/v1/object/public/releases/latest.json");
    EXPECT_EQ(s->verification.pubkey, "K");
    EXPECT_FALSE(s->verification.require_signed_version);
    EXPECT_FALSE(s->allow_downgrades);
    EXPECT_FALSE(s->transfer.insecure_transport);
    EXPECT_FALSE(s->transfer.accept_invalid_certs);
    EXPECT_FALSE(s->transfer.accept_invalid_hostnames);
    EXPECT_TRUE(s->transfer.headers.empty());
    ASSERT_TRUE(s->windows);
    EXPECT_EQ(s->windows->install_mode, InstallMode::quiet);
    EXPECT_TRUE(s->windows->installer_args.empty());

    // A null `windows` counts as absent, and an omitted `endpoints` leaves an empty list, not an
    // error.
    auto bare = parse_section(R"({"pubkey":"K","windows":null})");
    ASSERT_TRUE(bare) << bare.error().message;
    EXPECT_TRUE(bare->endpoints.empty());
    EXPECT_FALSE(bare->windows);

    auto empty_windows = parse_section(R"({"pubkey":"K","windows":{}})");
    ASSERT_TRUE(empty_windows);
    // An empty `windows` object is kept, and its install mode defaults to passive.
    EXPECT_EQ(empty_windows->windows->install_mode, InstallMode::passive);
}

// The three spellings must give the same settings: camelCase, kebab-case, and the 8-value array
// whose fourth entry is the endpoints, fifth the pubkey and eighth the windows object. Because
// every flag is true, the order of the boolean positions is not checked here. With insecure
// transport on, the http endpoint is accepted.
TEST(UpdaterSettings, MainAndAlternativeNamesAndTheArrayFormAgree) {
    const char* forms[] = {
        R"({"dangerousInsecureTransportProtocol":true,"dangerousAcceptInvalidCerts":true,
            "dangerousAcceptInvalidHostnames":true,"endpoints":["http://r.example/m.json"],
            "pubkey":"K","requireSignedVersion":true,"allowDowngrades":true,
            "windows":{"installMode":"basicUi","installerArgs":["/S","/D"]}})",
        R"({"dangerous-insecure-transport-protocol":true,"dangerous-accept-invalid-certs":true,
            "dangerous-accept-invalid-hostnames":true,"endpoints":["http://r.example/m.json"],
            "pubkey":"K","require-signed-version":true,"allow-downgrades":true,
            "windows":{"install-mode":"basicUi","installer-args":["/S","/D"]}})",
        R"([true,true,true,["http://r.example/m.json"],"K",true,true,
            {"installMode":"basicUi","installerArgs":["/S","/D"]}])",
    };
    for (const char* form : forms) {
        auto s = parse_section(form);
        ASSERT_TRUE(s) << form << ": " << s.error().message;
        EXPECT_TRUE(s->transfer.insecure_transport);
        EXPECT_TRUE(s->transfer.accept_invalid_certs);
        EXPECT_TRUE(s->transfer.accept_invalid_hostnames);
        ASSERT_EQ(s->endpoints.size(), 1u);
        EXPECT_EQ(s->endpoints[0].href(), "http://r.example/m.json");
        EXPECT_EQ(s->verification.pubkey, "K");
        EXPECT_TRUE(s->verification.require_signed_version);
        EXPECT_TRUE(s->allow_downgrades);
        ASSERT_TRUE(s->windows);
        // The JSON value basicUi becomes InstallMode::basic_ui.
        EXPECT_EQ(s->windows->install_mode, InstallMode::basic_ui);
        EXPECT_EQ(s->windows->installer_args, (std::vector<std::string>{"/S", "/D"}));
    }
}

// Each kebab-case name is given alone, and every flag defaults to false, so a true reading shows
// that the name itself was recognised. Captureless lambdas convert to plain function pointers, so
// one table can reach flags held in different nested structs.
TEST(UpdaterSettings, EachAlternativeNameAloneSetsItsFlag) {
    struct Flag {
        const char* name;
        bool (*get)(const UpdaterSettings&);
    };
    const Flag flags[] = {
        {"dangerous-accept-invalid-certs",
         [](const UpdaterSettings& s) { return s.transfer.accept_invalid_certs; }},
        {"dangerous-accept-invalid-hostnames",
         [](const UpdaterSettings& s) { return s.transfer.accept_invalid_hostnames; }},
        {"dangerous-insecure-transport-protocol",
         [](const UpdaterSettings& s) { return s.transfer.insecure_transport; }},
        {"require-signed-version",
         [](const UpdaterSettings& s) { return s.verification.require_signed_version; }},
        {"allow-downgrades", [](const UpdaterSettings& s) { return s.allow_downgrades; }},
    };
    for (const auto& f : flags) {
        auto s = parse_section(std::string(R"({"pubkey":"K",")") + f.name + R"(":true})");
        ASSERT_TRUE(s) << f.name;
        EXPECT_TRUE(f.get(*s)) << f.name;
    }
}

// request_options builds the options for one request from the transfer settings. The default
// Accept and the total timeout follow the kind, taking manifest_timeout for manifests and
// package_timeout for packages, while the headers and the certificate flag are copied across.
TEST(UpdaterSettings, RequestOptionsCarryTheTransferSettings) {
    using tovi::updates::RequestKind;
    tovi::updates::TransferSettings transfer;
    transfer.accept_invalid_certs = true;
    transfer.headers = {{"X-Channel", "beta"}};
    transfer.bounds.manifest_timeout = std::chrono::seconds(7);
    transfer.bounds.package_timeout = std::chrono::seconds(70);
    struct Case {
        RequestKind kind;
        const char* accept;
        std::chrono::milliseconds total;
    };
    const Case cases[] = {
        {RequestKind::manifest, "application/json", std::chrono::seconds(7)},
        {RequestKind::package, "application/octet-stream", std::chrono::seconds(70)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accept);
        auto options = tovi::updates::request_options(transfer, c.kind);
        // The user agent is fixed and does not come from the transfer settings.
        EXPECT_EQ(options.user_agent, "tovi-updater/0.8.0");
        EXPECT_EQ(options.default_accept, c.accept);
        EXPECT_EQ(options.headers, transfer.headers);
        EXPECT_TRUE(options.accept_invalid_certs);
        // Hostname checking stays on because only the certificate flag was set in the transfer
        // settings.
        EXPECT_FALSE(options.accept_invalid_hostnames);
        EXPECT_EQ(options.limits.total_timeout, c.total);
    }
}

TEST(UpdaterSettings, EveryRequestOfTheShippedSettingsIsBounded) {
    // The configuration has no say in the bounds: whatever it holds, both
    // kinds of request get every limit, and none is switched off.
    auto s = parse_section(R"({"pubkey":"K","endpoints":["https://r.example/latest.json"]})");
    ASSERT_TRUE(s) << s.error().message;
    // Both request kinds are checked, since each takes its total timeout from a different bound.
    for (auto kind : {tovi::updates::RequestKind::manifest, tovi::updates::RequestKind::package}) {
        const auto limits = tovi::updates::request_options(s->transfer, kind).limits;
        EXPECT_GT(limits.connect_timeout.count(), 0);
        EXPECT_GT(limits.low_speed_bytes_per_second, 0u);
        EXPECT_GT(limits.low_speed_window.count(), 0);
        EXPECT_GT(limits.total_timeout.count(), 0);
        EXPECT_GT(limits.keepalive_idle.count(), 0);
        EXPECT_GT(limits.keepalive_interval.count(), 0);
        // A cycle's two requests end well within the six-hour period.
        EXPECT_LT(limits.total_timeout, std::chrono::hours(6));
    }
}

}  // namespace
