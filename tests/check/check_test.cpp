// The update check against real loopback release servers.

#include <gtest/gtest.h>

#include "release_server.h"
#include "support/required.h"
#include "updates/release/check.h"

namespace {

using nlohmann::json;
using tovi::testing::header_of;
using tovi::testing::ReleaseServer;
using tovi::updates::check_for_update;
using tovi::updates::CheckContext;

// Hands ReleaseServer::unavailable for the given TLS mode to TOVI_REQUIRE, as SetUp does for the
// plain server.
#define SKIP_WITHOUT_SERVER(tls) TOVI_REQUIRE(ReleaseServer::unavailable(tls))

// Builds a check for darwin, x86_64 and the app bundle type, with the endpoints tried in the order
// given. A URL that fails to parse is reported as a test failure and left out, so the list can
// come out shorter than the input. The running version must parse. The executable lies three
// levels inside a .app folder, which AvailableUpdateCarriesEverything expects back as the bundle
// path.
CheckContext context_for(const std::vector<std::string>& endpoints, const char* running = "0.8.0") {
    CheckContext ctx;
    for (const auto& e : endpoints) {
        auto url = tovi::url::parse(e);
        EXPECT_TRUE(url) << e;
        if (url) ctx.settings.endpoints.push_back(*url);
    }
    ctx.settings.transfer.insecure_transport = true;  // the plain-HTTP servers
    ctx.settings.verification.pubkey = "UFVCS0VZ";
    ctx.running_version = *tovi::updates::parse_version(running);
    ctx.target = "darwin";
    ctx.arch = "x86_64";
    ctx.bundle_type = "app";
    ctx.executable = "/Applications/Tovi.app/Contents/MacOS/tovi";
    return ctx;
}

// A flat manifest with version, url and signature and no platforms map, so it serves whatever
// target key is asked for.
json single_package(const std::string& version) {
    return {{"version", version},
            {"url", "https://r.example/tovi-" + version + ".tar.gz"},
            {"signature", "U0lHTkFUVVJF"}};
}

// A route answer whose body is the manifest's JSON text, with the server's default status.
json answer(const json& manifest) {
    return {{"body", manifest.dump()}};
}

// Flattens the three outcomes into the form used by the expected fields: "error: " plus the
// message, "none" for a successful check with no update, or the offered version.
std::string version_of(
    const tovi::updates::UpdateResult<std::optional<tovi::updates::AvailableUpdate>>& r) {
    if (!r) return "error: " + r.error().message;
    return *r ? (*r)->version : "none";
}

class Check : public ::testing::Test {
  protected:
    // Each path stands for one server behaviour. The 500 answer carries a body naming a newer
    // version, so accepting it would show that the status was ignored. "/invalid" is a manifest
    // without url. "/0.9.0" and "/1.0.0" are good manifests.
    void SetUp() override {
        TOVI_REQUIRE(ReleaseServer::unavailable());
        server = std::make_unique<ReleaseServer>();
        server->route("/204", {{"status", 204}});
        server->route("/404", {{"status", 404}, {"body", "not here"}});
        server->route("/500", {{"status", 500}, {"body", "{\"version\":\"9.9.9\"}"}});
        server->route("/dropped", {{"drop", "before_response"}});
        server->route("/html", {{"body", "<!doctype html><title>Storage</title>"}});
        server->route("/cut", {{"drop", "mid_body"}, {"body", single_package("0.9.0").dump()}});
        server->route("/invalid", answer({{"version", "0.9.0"}, {"signature", "S"}}));
        server->route("/0.9.0", answer(single_package("0.9.0")));
        server->route("/1.0.0", answer(single_package("1.0.0")));
    }
    std::string url(const char* path) { return server->url(path); }
    std::unique_ptr<ReleaseServer> server;
};

// Endpoints are tried in order until one answers with a manifest. A 204 ends the check with no
// update and leaves later endpoints unasked. A failed connection or an unusable manifest moves on.
// Errors from "/404" and "/500" alone give only the generic message. A later transport error
// replaces an earlier manifest error ("/invalid" then "/dropped"), and a manifest error outlasts
// later status errors ("/invalid" then "/404").
TEST_F(Check, EndpointSequence) {
    struct Case {
        std::vector<const char*> paths;
        std::string expected;  // release version, "none", or "error: <message start>"
        std::vector<const char*> not_asked;
    };
    const std::string malformed = "error: the `url` field was not set on the updater response";
    const Case cases[] = {
        {{"/204", "/0.9.0"}, "none", {"/0.9.0"}},
        {{"/dropped", "/0.9.0"}, "0.9.0", {}},
        {{"/dropped", "/500"}, "error: Empty reply from server", {}},
        {{"/404", "/500"}, "error: Could not fetch a valid release JSON from the remote", {}},
        {{"/404", "/1.0.0"}, "1.0.0", {}},
        {{"/invalid", "/404"}, malformed, {}},
        {{"/invalid", "/1.0.0"}, "1.0.0", {}},
        {{"/dropped", "/invalid", "/404"}, malformed, {}},
        {{"/invalid", "/dropped"}, "error: Empty reply from server", {}},
        // A 2xx body that is not JSON, or breaks off, ends the check at once.
        {{"/html", "/0.9.0"}, "error: [json.exception.parse_error", {"/0.9.0"}},
        {{"/cut", "/0.9.0"}, "error: transfer closed", {"/0.9.0"}},
        // The first manifest found decides, even when it names no update.
        {{"/0.9.0", "/1.0.0"}, "0.9.0", {"/1.0.0"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> urls;
        std::string trace;
        for (const char* p : c.paths) {
            urls.push_back(url(p));
            trace += std::string(p) + " ";
        }
        SCOPED_TRACE(trace);
        // Counts earlier requests so that not_asked searches only this case's requests.
        const auto before = server->requests().size();
        auto result = check_for_update(context_for(urls));
        const std::string got = version_of(result);
        // rfind at position 0 is a starts-with test, so an expected error need give only the start
        // of the message.
        EXPECT_EQ(got.rfind(c.expected, 0), 0u) << "got " << got;
        for (const char* p : c.not_asked) {
            auto all = server->requests();
            for (std::size_t i = before; i < all.size(); ++i) EXPECT_NE(all[i]["path"], p);
        }
    }
}

// By default the check asks for application/json and names itself with the running version. The
// custom header spelled "ACCEPT" replaces the default Accept, because header names match
// regardless of case, and other custom headers are added alongside it.
TEST_F(Check, SendsAcceptAndUserAgent) {
    ASSERT_TRUE(check_for_update(context_for({url("/0.9.0")})));
    auto requests = server->requests_for("/0.9.0");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(header_of(requests[0], "Accept"), "application/json");
    EXPECT_EQ(header_of(requests[0], "User-Agent"), "tovi-updater/0.8.0");
    EXPECT_EQ(requests[0]["method"], "GET");

    auto ctx = context_for({url("/0.9.0")});
    ctx.settings.transfer.headers = {{"ACCEPT", "application/vnd.tovi+json"}, {"X-Tenant", "t1"}};
    ASSERT_TRUE(check_for_update(ctx));
    requests = server->requests_for("/0.9.0");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(header_of(requests[1], "Accept"), "application/vnd.tovi+json");
    EXPECT_EQ(header_of(requests[1], "X-Tenant"), "t1");
}

// Traces: "v0.9.0" is offered as "0.9.0". An equal version gives none, even with downgrades
// allowed. "0.8.0+2" counts as newer than running "0.8.0". "0.9.0-beta.1" is offered, while
// "0.8.0-rc.1" ranks below "0.8.0" and gives none. "0.7.0" is offered only when downgrades are
// allowed.
TEST_F(Check, VersionRule) {
    struct Case {
        const char* running;
        const char* release;
        bool allow_downgrades;
        const char* expected;
    };
    const Case cases[] = {
        {"0.8.0", "v0.9.0", false, "0.9.0"},    {"0.8.0", "0.8.0", false, "none"},
        {"0.8.0", "0.8.0+2", false, "0.8.0+2"}, {"0.8.0", "0.9.0-beta.1", false, "0.9.0-beta.1"},
        {"0.8.0", "0.8.0-rc.1", false, "none"}, {"0.8.0", "0.7.0", false, "none"},
        {"0.8.0", "0.7.0", true, "0.7.0"},      {"0.8.0", "0.8.0", true, "none"},
    };
    for (const auto& c : cases) {
        // Routing the same path again replaces the previous case's answer.
        server->route("/versioned", answer(single_package(c.release)));
        auto ctx = context_for({url("/versioned")}, c.running);
        ctx.settings.allow_downgrades = c.allow_downgrades;
        EXPECT_EQ(version_of(check_for_update(ctx)), c.expected)
            << c.running << " -> " << c.release << " downgrades=" << c.allow_downgrades;
    }
}

// Placeholders are filled from the context in both the path and the query. The "+" of "1.0.0+5" is
// sent as "%2B". The route is registered with the encoded path, so an answer of 1.1.0 proves the
// encoding.
TEST_F(Check, TemplatesThePathAndQuery) {
    server->route("/darwin/x86_64/1.0.0%2B5/latest.json", answer(single_package("1.1.0")));
    auto ctx = context_for(
        {url("/{{target}}/{{arch}}/{{current_version}}/latest.json?v={{current_version}}&"
             "b={{bundle_type}}")},
        "1.0.0+5");
    auto result = check_for_update(ctx);
    EXPECT_EQ(version_of(result), "1.1.0");
    auto requests = server->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back()["path"], "/darwin/x86_64/1.0.0%2B5/latest.json?v=1.0.0%2B5&b=app");
}

// Putting "two words" into the host makes a URL that does not parse. The check fails on that
// endpoint without trying the valid one after it, so the server sees no request at all.
TEST_F(Check, AnEndpointThatDoesNotParseAfterTemplatingEndsTheCheck) {
    auto ctx = context_for({"http://{{target}}.example/latest.json", url("/0.9.0")});
    ctx.target = "two words";
    auto result = check_for_update(ctx);
    ASSERT_FALSE(result);
    EXPECT_TRUE(server->requests().empty());
}

// The key "target-arch-bundle_type" is tried first, then "target-arch". Keys match
// case-sensitively, so "Darwin-x86_64" is not found. When neither key is present, the error lists
// both in that order.
TEST_F(Check, ChoosesThePackageByTargetKey) {
    const json x86_app = {{"url", "https://r.example/app.tgz"}, {"signature", "APP"}};
    const json x86 = {{"url", "https://r.example/x86.tgz"}, {"signature", "X86"}};
    const json arm = {{"url", "https://r.example/arm.tgz"}, {"signature", "ARM"}};
    struct Case {
        json platforms;
        const char* key;  // nullptr: the fallback message
        const char* signature;
    };
    const Case cases[] = {
        {{{"darwin-x86_64-app", x86_app}, {"darwin-x86_64", x86}}, "darwin-x86_64-app", "APP"},
        {{{"darwin-x86_64", x86}, {"darwin-aarch64", arm}}, "darwin-x86_64", "X86"},
        {{{"darwin-aarch64", arm}}, nullptr, nullptr},
        {{{"Darwin-x86_64", x86}}, nullptr, nullptr},
        {json::object(), nullptr, nullptr},
    };
    for (const auto& c : cases) {
        server->route("/platforms", answer({{"version", "0.9.0"}, {"platforms", c.platforms}}));
        auto result = check_for_update(context_for({url("/platforms")}));
        if (c.key == nullptr) {
            ASSERT_FALSE(result) << c.platforms;
            EXPECT_EQ(result.error().message,
                      "None of the fallback platforms `[\"darwin-x86_64-app\", \"darwin-x86_64\"]` "
                      "were found in the response `platforms` object");
        } else {
            ASSERT_TRUE(result && *result) << c.platforms;
            EXPECT_EQ((*result)->target_key, c.key);
            EXPECT_EQ((*result)->signature, c.signature);
        }
    }
}

// Fields from the manifest and the context both reach the update. The leading v is dropped,
// pub_date becomes Unix seconds, a flat manifest gets the first key tried, and the whole manifest,
// including members such as channel that the update has no field for, is kept as parsed. The
// transfer and verification settings are copied over. The bundle path is the .app folder that
// contains the executable.
TEST_F(Check, AvailableUpdateCarriesEverything) {
    const json manifest = {{"version", "v0.9.0"},
                           {"notes", "Faster sync"},
                           {"pub_date", "2024-06-01T12:30:00Z"},
                           {"url", "https://r.example/tovi-0.9.0.tar.gz"},
                           {"signature", "c2lnbmF0dXJl"},
                           {"channel", "stable"}};
    server->route("/full", answer(manifest));
    auto ctx = context_for({url("/full")});
    ctx.settings.transfer.accept_invalid_hostnames = true;
    ctx.settings.verification.require_signed_version = true;
    auto result = check_for_update(ctx);
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_TRUE(*result);
    const auto& u = **result;
    EXPECT_EQ(u.version, "0.9.0");
    EXPECT_EQ(u.current_version, "0.8.0");
    ASSERT_TRUE(u.published_at);
    EXPECT_EQ(u.published_at->unix_seconds, 1717245000);
    EXPECT_EQ(u.notes, "Faster sync");
    EXPECT_EQ(u.target_key, "darwin-x86_64-app");
    EXPECT_EQ(u.package_url.href(), "https://r.example/tovi-0.9.0.tar.gz");
    EXPECT_EQ(u.signature, "c2lnbmF0dXJl");
    EXPECT_EQ(u.manifest, manifest);
    EXPECT_TRUE(u.transfer.insecure_transport);
    EXPECT_TRUE(u.transfer.accept_invalid_hostnames);
    EXPECT_FALSE(u.transfer.accept_invalid_certs);
    EXPECT_EQ(u.verification.pubkey, "UFVCS0VZ");
    EXPECT_TRUE(u.verification.require_signed_version);
    EXPECT_EQ(u.bundle_path, "/Applications/Tovi.app");
}

// An empty endpoint list, and an executable of "/" from which no extract path can be derived, both
// fail before anything is requested. With no executable given, the bundle path is the folder of
// /proc/self/exe.
TEST_F(Check, PreparationFailsBeforeAnyRequest) {
    auto none = context_for({});
    auto r = check_for_update(none);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Updater does not have any endpoints set.");

    auto rootless = context_for({url("/0.9.0")});
    rootless.executable = "/";
    r = check_for_update(rootless);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Failed to determine updater package extract path.");
    EXPECT_TRUE(server->requests().empty());

    // Without a given path the running executable (this test) is used.
    auto own = context_for({url("/0.9.0")});
    own.executable.reset();
    r = check_for_update(own);
    ASSERT_TRUE(r && *r) << (r ? "no update" : r.error().message);
    EXPECT_EQ((*r)->bundle_path, std::filesystem::canonical("/proc/self/exe").parent_path());
}

// One server presents a self-signed certificate, the other one for a different name. Over TLS, the
// self-signed server is refused until accept_invalid_certs is set. The other-name server is still
// refused with that setting alone and passes only once accept_invalid_hostnames is also set, so
// the two settings act separately.
TEST(CheckTls, CertificateSettingsReachTheRequest) {
    using Tls = ReleaseServer::Tls;
    SKIP_WITHOUT_SERVER(Tls::self_signed);
    ReleaseServer self_signed(Tls::self_signed);
    ReleaseServer other_name(Tls::other_name);
    for (auto* s : {&self_signed, &other_name}) s->route("/m", answer(single_package("0.9.0")));

    auto ctx = context_for({self_signed.url("/m")});
    // HTTPS here, so the plain-HTTP allowance from context_for is turned off.
    ctx.settings.transfer.insecure_transport = false;
    auto refused = check_for_update(ctx);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().message.empty());
    ctx.settings.transfer.accept_invalid_certs = true;
    EXPECT_EQ(version_of(check_for_update(ctx)), "0.9.0");

    auto other = context_for({other_name.url("/m")});
    other.settings.transfer.accept_invalid_certs = true;
    EXPECT_FALSE(check_for_update(other));
    other.settings.transfer.accept_invalid_hostnames = true;
    EXPECT_EQ(version_of(check_for_update(other)), "0.9.0");
}

}  // namespace
