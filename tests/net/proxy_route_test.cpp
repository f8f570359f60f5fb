// A resolver's answers as the road a request takes.

#include "net/proxy_route.h"

#include <gtest/gtest.h>

namespace {

using tovi::net::ProxyLookup;
using tovi::net::ProxyRoute;
using tovi::net::route_for;
using tovi::net::route_for_answers;
using Kind = ProxyRoute::Kind;

ProxyRoute proxy(std::string url, std::string user = {}, std::string password = {}) {
    return {Kind::proxy, std::move(url), std::move(user), std::move(password), {}};
}
const ProxyRoute direct{Kind::direct, {}, {}, {}, {}};
const ProxyRoute environment{};

TEST(ProxyRoute, ResolverAnswers) {
    struct Case {
        std::vector<std::string> answers;
        ProxyRoute route;
    };
    const Case cases[] = {
        {{"direct://"}, direct},
        {{"http://proxy.corp:3128"}, proxy("http://proxy.corp:3128")},
        {{"HTTP://Proxy.Corp:3128/"}, proxy("http://proxy.corp:3128")},
        {{"https://proxy.corp:8443"}, proxy("https://proxy.corp:8443")},
        // Without a port, the scheme's own: libcurl would take 1080 for all.
        {{"http://proxy.corp"}, proxy("http://proxy.corp:80")},
        {{"https://proxy.corp"}, proxy("https://proxy.corp:443")},
        {{"socks://10.0.0.1"}, proxy("socks5h://10.0.0.1:1080")},
        // GNOME's SOCKS host comes as three answers; the first is taken,
        // and the proxy resolves the names.
        {{"socks5://10.0.0.1:1080", "socks4a://10.0.0.1:1080", "socks4://10.0.0.1:1080"},
         proxy("socks5h://10.0.0.1:1080")},
        {{"socks4a://10.0.0.1:9050"}, proxy("socks4a://10.0.0.1:9050")},
        {{"socks4://10.0.0.1:9050"}, proxy("socks4://10.0.0.1:9050")},
        {{"http://[::1]:3128"}, proxy("http://[::1]:3128")},
        {{"http://[fe80::1]"}, proxy("http://[fe80::1]:80")},
        // Credentials come percent-encoded and go to libcurl decoded, the
        // password split at the first colon only.
        {{"http://a%20b%40c:p%3Aw%2F%25@127.0.0.1:3128"},
         proxy("http://127.0.0.1:3128", "a b@c", "p:w/%")},
        {{"http://user:pa:ss@proxy:8080"}, proxy("http://proxy:8080", "user", "pa:ss")},
        {{"http://user@proxy:8080"}, proxy("http://proxy:8080", "user", "")},
        {{"socks5://u:p@10.0.0.1:1080"}, proxy("socks5h://10.0.0.1:1080", "u", "p")},
        // The first usable answer wins; the ones this client cannot speak
        // or read are passed over.
        {{"ftp://proxy:21", "http://proxy:3128", "direct://"}, proxy("http://proxy:3128")},
        {{"http://proxy:99999", "direct://"}, direct},
        {{"http://proxy:port", "direct://"}, direct},
        {{"http://:3128", "direct://"}, direct},
        {{"http://[::1", "direct://"}, direct},
        {{"http://pro xy:3128", "direct://"}, direct},
        {{"http://proxy:3128\nX: y", "direct://"}, direct},
        {{"http://u:%zz@proxy:3128", "direct://"}, direct},
        {{"proxy:3128", "direct://"}, direct},
        // No answer: the environment decides, as without a resolver.
        {{}, environment},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.answers) shown += "[" + a + "] ";
        const ProxyRoute route = route_for_answers(c.answers);
        EXPECT_EQ(route.kind, c.route.kind) << shown;
        EXPECT_EQ(route.proxy, c.route.proxy) << shown;
        EXPECT_EQ(route.username, c.route.username) << shown;
        EXPECT_EQ(route.password, c.route.password) << shown;
    }
}

TEST(ProxyRoute, OnlyProxiesThisClientCannotSpeakFailTheRequest) {
    const std::vector<std::string> answers{"ftp://u:secret@proxy:21", "gopher://proxy"};
    const ProxyRoute route = route_for_answers(answers);
    EXPECT_EQ(route.kind, Kind::unusable);
    EXPECT_NE(route.reason.find("ftp://proxy:21"), std::string::npos) << route.reason;
    EXPECT_NE(route.reason.find("gopher://proxy"), std::string::npos) << route.reason;
    EXPECT_EQ(route.reason.find("secret"), std::string::npos) << route.reason;
}

// The reason names the proxies it could not use, never their passwords,
// whatever characters a password holds unescaped.
TEST(ProxyRoute, TheReasonNeverShowsAPassword) {
    const struct {
        const char* answer;
        const char* shown;
    } cases[] = {
        {"ftp://alice:Xq/Zw@proxy:21", "ftp://proxy:21"},
        {"ftp://alice:Xq?Zw@proxy:21", "ftp://proxy:21"},
        {"ftp://alice:Xq#Zw@proxy:21", "ftp://proxy:21"},
        {"ftp://alice:Xq@Zw@proxy:21", "ftp://proxy:21"},
        {"ftp://alice@proxy:21", "ftp://proxy:21"},
        {"ftp://proxy:21", "ftp://proxy:21"},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> answers{c.answer};
        const ProxyRoute route = route_for_answers(answers);
        EXPECT_EQ(route.kind, Kind::unusable) << c.answer;
        EXPECT_NE(route.reason.find(c.shown), std::string::npos) << route.reason;
        for (const char* secret : {"alice", "Xq", "Zw"})
            EXPECT_EQ(route.reason.find(secret), std::string::npos) << route.reason;
    }
}

TEST(ProxyRoute, AFailedLookupLeavesTheEnvironmentInCharge) {
    const ProxyLookup failed = tovi::unexpected(std::string("PAC runner did not answer"));
    EXPECT_EQ(route_for(failed), environment);
    const ProxyLookup answered = tovi::net::ProxyAnswers{"direct://"};
    EXPECT_EQ(route_for(answered), direct);
}

}  // namespace
