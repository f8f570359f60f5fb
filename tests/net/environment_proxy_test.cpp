// The proxy environment variables as the HTTP client reads them.

#include "net/environment_proxy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using tovi::net::environment_route;
using tovi::net::no_proxy_exempts;
using tovi::net::ProxyRoute;
using Kind = ProxyRoute::Kind;

TEST(EnvironmentProxy, NoProxyLists) {
    struct Case {
        const char* list;
        const char* host;
        bool exempt;
    };
    const Case cases[] = {
        {"*", "releases.tovi.ai", true},
        {"", "releases.tovi.ai", false},
        {"tovi.ai", "tovi.ai", true},
        // A name exempts its subdomains, with or without a leading dot, but
        // not names that merely end in the same letters.
        {"tovi.ai", "releases.tovi.ai", true},
        {".tovi.ai", "releases.tovi.ai", true},
        {"tovi.ai", "nottovi.ai", false},
        {"releases.tovi.ai", "tovi.ai", false},
        {"TOVI.AI", "Releases.tovi.ai", true},
        {"tovi.ai.", "releases.tovi.ai", true},
        {"example.com, tovi.ai", "releases.tovi.ai", true},
        {"example.com tovi.ai", "releases.tovi.ai", true},
        {"example.com,,", "releases.tovi.ai", false},
        {"example.com,*", "releases.tovi.ai", true},
        // Addresses compare as addresses, with a prefix length where given.
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"127.0.0.0/8", "127.1.2.3", true},
        {"10.0.0.0/8", "11.0.0.1", false},
        {"192.168.1.0/23", "192.168.0.7", true},
        {"192.168.1.0/24", "192.168.0.7", false},
        {"::1", "::1", true},
        {"[::1]", "::1", true},
        {"fe80::/10", "fe80::1", true},
        {"fe80::/10", "fec0::1", false},
        {"127.0.0.0/33", "127.0.0.1", false},
        // A name entry never exempts an address, nor an address a name.
        {"localhost", "127.0.0.1", false},
        {"127.0.0.1", "localhost", false},
        {"1", "127.0.0.1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(no_proxy_exempts(c.list, c.host), c.exempt)
            << "no_proxy=\"" << c.list << "\" host " << c.host;
    }
}

using Assignments = std::vector<std::pair<const char*, const char*>>;

// Sets the proxy variables for one case and puts back what was there.
class ProxyVariables {
  public:
    explicit ProxyVariables(const Assignments& values) {
        for (const char* name : kNames) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            ::unsetenv(name);
        }
        for (const auto& [name, value] : values) ::setenv(name, value, 1);
    }
    ~ProxyVariables() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }
    ProxyVariables(const ProxyVariables&) = delete;
    ProxyVariables& operator=(const ProxyVariables&) = delete;

  private:
    static constexpr const char* kNames[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                             "HTTPS_PROXY", "all_proxy",  "ALL_PROXY",
                                             "no_proxy",    "NO_PROXY"};
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(EnvironmentProxy, WhichVariableServesWhichScheme) {
    struct Case {
        const char* name;
        Assignments variables;
        const char* scheme;
        Kind kind;
        const char* proxy;
    };
    const Case cases[] = {
        {"nothing set", {}, "https", Kind::direct, ""},
        {"http_proxy for http",
         {{"http_proxy", "http://p:3128"}},
         "http",
         Kind::proxy,
         "http://p:3128"},
        {"http_proxy is not for https",
         {{"http_proxy", "http://p:3128"}},
         "https",
         Kind::direct,
         ""},
        // HTTP_PROXY may be a request's header in a CGI program.
        {"HTTP_PROXY is ignored", {{"HTTP_PROXY", "http://p:3128"}}, "http", Kind::direct, ""},
        {"HTTPS_PROXY", {{"HTTPS_PROXY", "http://p:3128"}}, "https", Kind::proxy, "http://p:3128"},
        {"https_proxy before HTTPS_PROXY",
         {{"https_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://b:2"}},
         "https",
         Kind::proxy,
         "http://a:1"},
        {"all_proxy when the scheme's is unset",
         {{"all_proxy", "socks5://s:1080"}},
         "https",
         Kind::proxy,
         "socks5h://s:1080"},
        {"the scheme's before all_proxy",
         {{"http_proxy", "http://a:1"}, {"ALL_PROXY", "http://b:2"}},
         "http",
         Kind::proxy,
         "http://a:1"},
        {"no scheme: an HTTP proxy",
         {{"http_proxy", "p:3128"}},
         "http",
         Kind::proxy,
         "http://p:3128"},
        {"exempt",
         {{"http_proxy", "http://p:3128"}, {"NO_PROXY", "example.com"}},
         "http",
         Kind::direct,
         ""},
        {"a proxy this client cannot speak",
         {{"http_proxy", "ftp://p:21"}},
         "http",
         Kind::unusable,
         ""},
    };
    for (const auto& c : cases) {
        ProxyVariables variables(c.variables);
        const ProxyRoute route = environment_route(c.scheme, "www.example.com");
        EXPECT_EQ(route.kind, c.kind) << c.name;
        EXPECT_EQ(route.proxy, c.proxy) << c.name;
    }
}

TEST(EnvironmentProxy, CredentialsAreDecodedAndNeverQuoted) {
    ProxyVariables variables(Assignments{{"https_proxy", "http://a%20b:s%3Acret@p:3128"}});
    const ProxyRoute route = environment_route("https", "www.example.com");
    EXPECT_EQ(route.kind, Kind::proxy);
    EXPECT_EQ(route.username, "a b");
    EXPECT_EQ(route.password, "s:cret");

    ProxyVariables unusable(Assignments{{"https_proxy", "ftp://u:secret@p:21"}});
    const ProxyRoute refused = environment_route("https", "www.example.com");
    EXPECT_EQ(refused.kind, Kind::unusable);
    EXPECT_EQ(refused.reason.find("secret"), std::string::npos) << refused.reason;
}

}  // namespace
