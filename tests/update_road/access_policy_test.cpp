#include "bridge/access_policy.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_names.h"

namespace tovi::bridge {
namespace {

url::Url must_parse(std::string_view text) {
    auto parsed = url::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return *parsed;
}

struct Case {
    std::string compiled;  // frontendDist
    std::string command;
    std::string window;
    std::string document;
    bool permitted;
    // The test's name when the fields alone would not tell it apart.
    const char* name = nullptr;
};

// "<command>_in_<window>_from_<document>", and the compiled origin when it is
// not the cloud's.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    const Case& c = info.param;
    if (c.name != nullptr) return c.name;
    using tovi::testing::test_name;
    std::string name = test_name(c.command, "no_command") + "_in_" +
                       test_name(c.window, "no_window") + "_from_" +
                       test_name(c.document, "no_document");
    if (c.compiled != "https://cloud.tovi.ai/") name += "_compiled_for_" + test_name(c.compiled);
    return name;
}

class CompiledPolicy : public ::testing::TestWithParam<Case> {};

TEST_P(CompiledPolicy, Decides) {
    const Case& c = GetParam();
    const AccessPolicy policy = compiled_access_policy(must_parse(c.compiled));
    const Decision d = decide(policy, Call{c.command, c.window, c.window, c.document});
    if (c.permitted) {
        ASSERT_TRUE(d.has_value()) << d.error().message;
        ASSERT_EQ(d->size(), 1u);
        EXPECT_EQ((*d)[0].windows, std::vector<std::string>{"main"});
        EXPECT_FALSE((*d)[0].scope.has_value());
    } else {
        ASSERT_FALSE(d.has_value());
        EXPECT_EQ(d.error().message, "Command " + c.command + " not allowed by ACL");
    }
}

const std::string cloud = "https://cloud.tovi.ai/";

INSTANTIATE_TEST_SUITE_P(
    Table, CompiledPolicy,
    ::testing::Values(
        // The cloud page in the main window, any path, can do all four.
        Case{cloud, "pending_update", "main", "https://cloud.tovi.ai/", true},
        Case{cloud, "install_update", "main", "https://cloud.tovi.ai/preferences?tab=1#x", true},
        Case{cloud, "event_listen", "main", "https://cloud.tovi.ai/account", true},
        Case{cloud, "event_unlisten", "main", "https://cloud.tovi.ai/a/b/c", true},
        // Same origin written differently: default port, upper-case host.
        Case{cloud, "pending_update", "main", "https://cloud.tovi.ai:443/", true},
        Case{cloud, "pending_update", "main", "https://CLOUD.Tovi.AI/x", true},
        Case{cloud, "pending_update", "main", "https://user:pw@cloud.tovi.ai/", true},
        // Another scheme, port or host is another origin.
        Case{cloud, "pending_update", "main", "http://cloud.tovi.ai/", false},
        Case{cloud, "pending_update", "main", "https://cloud.tovi.ai:8443/", false},
        Case{cloud, "pending_update", "main", "https://tovi.ai/", false},
        Case{cloud, "install_update", "main", "https://cloud.tovi.ai.evil.example/", false},
        // Where --dev or TOVI_CLOUD_URL sends the window: still remote.
        Case{cloud, "pending_update", "main", "http://localhost:8888/", false},
        Case{cloud, "event_listen", "main", "http://localhost:8888/preferences", false},
        Case{cloud, "install_update", "main", "https://staging.tovi.ai/", false},
        Case{cloud, "event_listen", "main", "file:///home/user/page.html", false},
        // Documents without a usable URL.
        Case{cloud, "pending_update", "main", "about:blank", false},
        Case{cloud, "pending_update", "main", "", false},
        Case{cloud, "pending_update", "main", "data:text/html,<p>hi", false},
        Case{cloud, "pending_update", "main", "not a url", false},
        // Other windows, labels matched whole and with case.
        Case{cloud, "pending_update", "settings", "https://cloud.tovi.ai/", false},
        Case{cloud, "pending_update", "main2", "https://cloud.tovi.ai/", false},
        Case{cloud, "pending_update", "Main", "https://cloud.tovi.ai/", false},
        Case{cloud, "pending_update", "", "https://cloud.tovi.ai/", false},
        // Names nobody grants: the shell's own, the components', unknown ones,
        // and near misses of the granted names.
        Case{cloud, "open_url", "main", "https://cloud.tovi.ai/", false},
        Case{cloud, "reveal_item_in_dir", "main", "https://cloud.tovi.ai/", false},
        Case{cloud, "check", "main", "https://cloud.tovi.ai/", false},
        Case{cloud, "download_and_install", "main", "https://cloud.tovi.ai/", false},
        Case{cloud, "event_emit", "main", "https://cloud.tovi.ai/", false},
        Case{cloud, "window_close", "main", "https://cloud.tovi.ai/", false},
        Case{cloud, "frobnicate", "main", "https://cloud.tovi.ai/", false},
        Case{cloud, "Pending_Update", "main", "https://cloud.tovi.ai/", false},
        Case{cloud, "pending_update ", "main", "https://cloud.tovi.ai/", false,
             "pending_update_with_a_trailing_space_in_main_from_https_cloud_tovi_ai"},
        Case{cloud, "", "main", "https://cloud.tovi.ai/", false},
        // A shell compiled for a local cloud: only that exact origin.
        Case{"http://localhost:8888/", "pending_update", "main", "http://localhost:8888/x", true},
        Case{"http://localhost:8888/", "pending_update", "main", "http://127.0.0.1:8888/", false},
        Case{"http://localhost:8888/", "pending_update", "main", "http://localhost:8889/", false},
        Case{"http://127.0.0.1:41234/app/", "install_update", "main", "http://127.0.0.1:41234/",
             true}),
    case_name);

TEST(AccessPolicy, RefusalNamesTheCommandPrintably) {
    const AccessPolicy policy = compiled_access_policy(must_parse(cloud));
    // Printable text as sent; a byte that is not UTF-8 escaped.
    const std::string odd = "plugin:x|y \xff\"";
    auto d = decide(policy, Call{odd, "main", "main", "https://cloud.tovi.ai/"});
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().message, "Command plugin:x|y \\xff\" not allowed by ACL");
    EXPECT_EQ(not_found_message("pending_update"), "Command pending_update not found");
}

TEST(AccessPolicy, CompiledContent) {
    const AccessPolicy policy = compiled_access_policy(must_parse(cloud));
    EXPECT_EQ(policy.grants.size(), 4u);
    EXPECT_TRUE(policy.denies.empty());
    EXPECT_TRUE(policy.scopes.by_reference.empty());
    EXPECT_TRUE(policy.application_check);
    // The catalogue is carried along with the application's four permissions.
    ASSERT_FALSE(policy.catalogue.empty());
    EXPECT_EQ(policy.catalogue[0].component, "app");
    std::vector<std::string> names;
    for (const auto& p : policy.catalogue[0].permissions) names.push_back(p.identifier);
    EXPECT_EQ(names, (std::vector<std::string>{"allow-pending-update", "deny-pending-update",
                                               "allow-install-update", "deny-install-update"}));
}

// A policy beyond the compiled one, to exercise deny entries, remote grants,
// web-view labels and the application-check flag.
AccessPolicy custom_policy() {
    AccessPolicy p = compiled_access_policy(must_parse(cloud));
    p.grants["remote_ok"] = {Grant{
        {OriginKind::remote, "https://*.partner.example/*"}, {"main"}, {}, std::string("partner")}};
    p.grants["by_webview"] = {Grant{{OriginKind::local, {}}, {}, {"pane-*"}, std::nullopt}};
    p.grants["two_grants"] = {Grant{{OriginKind::local, {}}, {"ma?n"}, {}, std::string("a")},
                              Grant{{OriginKind::local, {}}, {"*"}, {}, std::string("b")},
                              Grant{{OriginKind::remote, "*"}, {"*"}, {}, std::string("c")}};
    p.denies["install_update"] = {Grant{{OriginKind::local, {}}, {"nobody"}, {}, std::nullopt}};
    p.denies["remote_ok"] = {
        Grant{{OriginKind::remote, "https://bad.partner.example/*"}, {}, {}, std::nullopt}};
    return p;
}

TEST(AccessPolicy, DenyEntriesGrantsAndLabels) {
    const AccessPolicy p = custom_policy();
    struct Row {
        const char* command;
        const char* window;
        const char* webview;
        const char* document;
        bool permitted;
    };
    const Row rows[] = {
        // A local deny entry refuses local calls whatever its labels say.
        {"install_update", "main", "main", "https://cloud.tovi.ai/", false},
        {"pending_update", "main", "main", "https://cloud.tovi.ai/", true},
        // Remote grants match the document URL against their pattern.
        {"remote_ok", "main", "main", "https://app.partner.example/x", true},
        {"remote_ok", "main", "main", "https://APP.partner.example", true},  // serialised first
        {"remote_ok", "main", "main", "https://partner.example/x", false},
        {"remote_ok", "main", "main", "https://cloud.tovi.ai/x", false},  // local, grant is remote
        {"remote_ok", "main", "main", "https://bad.partner.example/x", false},  // denied
        {"remote_ok", "main", "main", "https://BAD.partner.example:443/x", false},
        {"remote_ok", "other", "other", "https://app.partner.example/x", false},
        // The web-view label alone can admit a call.
        {"by_webview", "other", "pane-1", "https://cloud.tovi.ai/", true},
        {"by_webview", "other", "pane", "https://cloud.tovi.ai/", false},
    };
    for (const Row& r : rows) {
        auto d = decide(p, Call{r.command, r.window, r.webview, r.document});
        EXPECT_EQ(d.has_value(), r.permitted) << r.command << " " << r.window << " " << r.document;
    }
}

TEST(AccessPolicy, KeepsEveryMatchingGrantForItsScope) {
    const AccessPolicy p = custom_policy();
    auto d = decide(p, Call{"two_grants", "main", "main", "https://cloud.tovi.ai/"});
    ASSERT_TRUE(d.has_value());
    ASSERT_EQ(d->size(), 2u);
    EXPECT_EQ((*d)[0].scope, "a");
    EXPECT_EQ((*d)[1].scope, "b");
    d = decide(p, Call{"two_grants", "side", "side", "https://x.example/"});
    ASSERT_TRUE(d.has_value());
    ASSERT_EQ(d->size(), 1u);
    EXPECT_EQ((*d)[0].scope, "c");
}

TEST(AccessPolicy, ApplicationCheckFlag) {
    AccessPolicy p = compiled_access_policy(must_parse(cloud));
    p.grants.erase("pending_update");
    p.denies["install_update"] = {Grant{{OriginKind::remote, "*"}, {}, {}, std::nullopt}};
    const Call from_main{"pending_update", "main", "main", "https://cloud.tovi.ai/"};
    const Call from_elsewhere{"pending_update", "x", "x", "https://other.example/"};
    EXPECT_FALSE(decide(p, from_main).has_value());

    p.application_check = false;
    EXPECT_TRUE(decide(p, from_main).has_value());
    EXPECT_TRUE(decide(p, from_elsewhere).has_value());
    // Deny entries still apply, and other commands still need a grant.
    EXPECT_FALSE(decide(p, Call{"install_update", "x", "x", "https://other.example/"}));
    EXPECT_TRUE(decide(p, Call{"install_update", "main", "main", "https://cloud.tovi.ai/"}));
    EXPECT_FALSE(decide(p, Call{"event_listen", "x", "x", "https://other.example/"}));
}

TEST(AccessPolicy, OwnSchemesCountAsLocal) {
    LocalOrigins o;
    o.frontend_dist = must_parse(cloud);
    EXPECT_EQ(origin_of(o, "tovi://localhost/index.html"), OriginKind::remote);
    o.content_scheme = std::pair<std::string, std::string>{"tovi", "localhost"};
    o.served_schemes = {"asset"};
    EXPECT_EQ(origin_of(o, "tovi://localhost/index.html"), OriginKind::local);
    EXPECT_EQ(origin_of(o, "tovi://elsewhere/index.html"), OriginKind::remote);
    EXPECT_EQ(origin_of(o, "asset://anything/x"), OriginKind::local);
    EXPECT_EQ(origin_of(o, "https://cloud.tovi.ai/"), OriginKind::local);
    // No compiled URL at all: nothing is local through it.
    LocalOrigins none;
    EXPECT_EQ(origin_of(none, "https://cloud.tovi.ai/"), OriginKind::remote);
}

TEST(GlobMatch, WholeLabel) {
    struct Row {
        const char* pattern;
        const char* text;
        bool match;
    };
    const Row rows[] = {
        {"main", "main", true},
        {"main", "main2", false},
        {"main", "xmain", false},
        {"main", "Main", false},
        {"main", "", false},
        {"", "", true},
        {"*", "", true},
        {"*", "anything", true},
        {"m*n", "main", true},
        {"m*n", "mainx", false},
        {"ma?n", "main", true},
        {"ma?n", "man", false},
        {"*-view", "a-view", true},
        {"*-view", "a-views", false},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYc_", false},
        {"**", "x", true},
        {"*a", "bbbbbbbbbbbbba", true},
    };
    for (const Row& r : rows)
        EXPECT_EQ(glob_match(r.pattern, r.text), r.match) << r.pattern << " ~ " << r.text;
}

}  // namespace
}  // namespace tovi::bridge

namespace tovi::shell {
namespace {

TEST(EventName, Charset) {
    EXPECT_TRUE(valid_event_name("shell-update-ready"));
    EXPECT_TRUE(valid_event_name("a/b:c_d-9"));
    for (const char* bad : {"", "shell update", "x\"", "ready!", "a.b", "é", "x\n"}) {
        EXPECT_FALSE(valid_event_name(bad)) << bad;
    }
}

}  // namespace
}  // namespace tovi::shell
