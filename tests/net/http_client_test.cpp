// The HTTP client against a real loopback server, over HTTP and HTTPS.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "deadline.h"
#include "full_listener.h"
#include "net/http_client.h"
#include "release_server.h"

namespace {

using namespace std::chrono_literals;
using tovi::testing::finishes_within;
using tovi::testing::header_of;
using tovi::testing::ReleaseServer;

struct Fetched {
    tovi::net::Outcome outcome;
    std::string body;
};

Fetched fetch(const std::string& url, const tovi::net::RequestOptions& options = {}) {
    Fetched f;
    tovi::net::ResponseHandler handler;
    handler.on_chunk = [&f](std::span<const std::uint8_t> chunk) {
        f.body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return true;
    };
    f.outcome = tovi::net::get(url, options, handler);
    return f;
}

#define SKIP_WITHOUT_SERVER(tls) \
    if (auto reason = ReleaseServer::unavailable(tls)) GTEST_SKIP() << *reason

TEST(HttpClient, DeliversStatusHeadersAndBody) {
    SKIP_WITHOUT_SERVER(ReleaseServer::Tls::none);
    ReleaseServer server;
    server.route(
        "/file",
        {{"status", 200}, {"headers", {{"X-Release", "0.9.0"}}}, {"body", "hello, package"}});
    auto f = fetch(server.url("/file"));
    ASSERT_FALSE(f.outcome.error) << f.outcome.error->message;
    ASSERT_TRUE(f.outcome.head);
    EXPECT_EQ(f.outcome.head->status, 200);
    EXPECT_EQ(f.outcome.head->header("content-length"), "14");
    EXPECT_EQ(f.outcome.head->header("x-release"), "0.9.0");
    EXPECT_EQ(f.body, "hello, package");

    auto missing = fetch(server.url("/nothing-here"));
    ASSERT_TRUE(missing.outcome.head);
    EXPECT_EQ(missing.outcome.head->status, 404);
    EXPECT_FALSE(missing.outcome.error);
}

TEST(HttpClient, SendsUserAgentAndAcceptUnlessOneIsConfigured) {
    SKIP_WITHOUT_SERVER(ReleaseServer::Tls::none);
    ReleaseServer server;
    server.route("/a", {{"body", "{}"}});
    server.route("/b", {{"body", "{}"}});

    tovi::net::RequestOptions options;
    options.user_agent = "tovi-updater/0.8.0";
    options.default_accept = "application/json";
    options.headers = {{"X-Channel", "stable"}};
    fetch(server.url("/a"), options);

    // A configured Accept wins whatever the case of its name.
    options.headers.emplace_back("aCCept", "text/plain");
    fetch(server.url("/b"), options);

    auto a = server.requests_for("/a");
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(header_of(a[0], "User-Agent"), "tovi-updater/0.8.0");
    EXPECT_EQ(header_of(a[0], "Accept"), "application/json");
    EXPECT_EQ(header_of(a[0], "X-Channel"), "stable");
    EXPECT_EQ(a[0]["method"], "GET");

    auto b = server.requests_for("/b");
    ASSERT_EQ(b.size(), 1u);
    int accepts = 0;
    for (const auto& h : b[0]["headers"]) {
        if (h[0].get<std::string>() == "aCCept" || h[0].get<std::string>() == "Accept") ++accepts;
    }
    EXPECT_EQ(accepts, 1);
    EXPECT_EQ(header_of(b[0], "accept"), "text/plain");
}

TEST(HttpClient, HandlerCanStopAtTheHead) {
    SKIP_WITHOUT_SERVER(ReleaseServer::Tls::none);
    ReleaseServer server;
    server.route("/big", {{"status", 500}, {"body", std::string(100000, 'x')}});
    std::size_t received = 0;
    tovi::net::ResponseHandler handler;
    handler.on_head = [](const tovi::net::ResponseHead& head) { return head.status == 200; };
    handler.on_chunk = [&received](std::span<const std::uint8_t> c) {
        received += c.size();
        return true;
    };
    auto outcome = tovi::net::get(server.url("/big"), {}, handler);
    EXPECT_TRUE(outcome.stopped);
    EXPECT_FALSE(outcome.error);
    ASSERT_TRUE(outcome.head);
    EXPECT_EQ(outcome.head->status, 500);
    EXPECT_EQ(received, 0u);
}

// An exception must not unwind through libcurl's C frames, nor leave get():
// wherever the caller's code throws, the request ends with it as its error.
TEST(HttpClient, ThrowingHandlersAndResolversBecomeTheError) {
    SKIP_WITHOUT_SERVER(ReleaseServer::Tls::none);
    ReleaseServer server;
    server.route("/body", {{"body", std::string(100000, 'x')}});
    server.route("/empty", {{"status", 204}});
    struct Case {
        const char* name;
        const char* path;
        std::function<bool(const tovi::net::ResponseHead&)> on_head;
        std::function<bool(std::span<const std::uint8_t>)> on_chunk;
        tovi::net::ProxyResolver resolver;
        const char* error;
        bool head;
    };
    auto throw_text = [](const char* what) {
        return [what](auto&&...) -> bool { throw std::runtime_error(what); };
    };
    const Case cases[] = {
        {"head",
         "/body",
         throw_text("head refused"),
         {},
         {},
         "the request failed: head refused",
         true},
        {"chunk", "/body", {}, throw_text("disk full"), {}, "the request failed: disk full", true},
        {"not a std::exception",
         "/body",
         {},
         [](auto) -> bool { throw 7; },
         {},
         "the request failed",
         true},
        // No body: the head reaches the handler after libcurl has returned.
        {"head without body",
         "/empty",
         throw_text("late head"),
         {},
         {},
         "the request failed: late head",
         true},
        {"resolver",
         "/body",
         {},
         {},
         [](const std::string&) -> tovi::net::ProxyLookup { throw std::runtime_error("no bus"); },
         "the request failed: no bus",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tovi::net::ResponseHandler handler{c.on_head, c.on_chunk};
        tovi::net::RequestOptions options;
        options.proxy_resolver = c.resolver;
        const auto outcome = tovi::net::get(server.url(c.path), options, handler);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->message, c.error);
        EXPECT_FALSE(outcome.stopped);
        EXPECT_EQ(outcome.head.has_value(), c.head);
    }
}

TEST(HttpClient, BrokenTransfersCarryCurlsMessage) {
    SKIP_WITHOUT_SERVER(ReleaseServer::Tls::none);
    ReleaseServer server;
    server.route("/dropped", {{"drop", "before_response"}});
    server.route("/cut", {{"drop", "mid_body"}, {"body", std::string(4096, 'p')}});

    // No answer at all: a failed request, no head.
    auto dropped = fetch(server.url("/dropped"));
    EXPECT_FALSE(dropped.outcome.head);
    ASSERT_TRUE(dropped.outcome.error);
    EXPECT_NE(dropped.outcome.error->message.find("Empty reply"), std::string::npos)
        << dropped.outcome.error->message;

    // A head and half the body: the head is kept beside the error.
    auto cut = fetch(server.url("/cut"));
    ASSERT_TRUE(cut.outcome.head);
    EXPECT_EQ(cut.outcome.head->status, 200);
    ASSERT_TRUE(cut.outcome.error);
    EXPECT_NE(cut.outcome.error->message.find("transfer closed"), std::string::npos)
        << cut.outcome.error->message;

    auto refused = fetch("http://127.0.0.1:" + std::to_string(tovi::testing::closed_port()) + "/");
    EXPECT_FALSE(refused.outcome.head);
    ASSERT_TRUE(refused.outcome.error);
    EXPECT_NE(refused.outcome.error->message.find("connect"), std::string::npos)
        << refused.outcome.error->message;
}

// Limits that reach their end in a second or two.
tovi::net::TransferLimits low_speed_only() {
    tovi::net::TransferLimits limits;
    limits.low_speed_bytes_per_second = 1024;
    limits.low_speed_window = 1s;
    return limits;
}

TEST(HttpClient, TimeLimitsEndSilentPeers) {
    SKIP_WITHOUT_SERVER(ReleaseServer::Tls::none);
    ReleaseServer server;
    server.route("/silent", {{"stall", "before_response"}});
    server.route("/stalled", {{"stall", "mid_body"}, {"body", std::string(8192, 'p')}});
    // Fast enough for the low-speed limit, endless: only the overall
    // ceiling ends it.
    server.route("/endless", {{"body_repeat", "x"}});
    tovi::testing::FullListener full;
    ASSERT_NE(full.port(), 0);

    tovi::net::TransferLimits total_only;
    total_only.total_timeout = 1500ms;
    tovi::net::TransferLimits connect_only;
    connect_only.connect_timeout = 1000ms;

    struct Case {
        const char* name;
        std::string url;
        tovi::net::TransferLimits limits;
        bool head;            // the head arrived before the limit struck
        const char* message;  // part of curl's text
    };
    const Case cases[] = {
        {"accepts, never answers", server.url("/silent"), low_speed_only(), false, "too slow"},
        {"stalls in the body", server.url("/stalled"), low_speed_only(), true, "too slow"},
        {"never answers, overall ceiling", server.url("/silent"), total_only, false, "timed out"},
        {"endless body, overall ceiling", server.url("/endless"), total_only, true, "timed out"},
        {"never accepts", "http://127.0.0.1:" + std::to_string(full.port()) + "/", connect_only,
         false, "Timeout was reached"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tovi::net::RequestOptions options;
        options.limits = c.limits;
        std::uint64_t received = 0;
        tovi::net::ResponseHandler handler;
        handler.on_chunk = [&received](std::span<const std::uint8_t> chunk) {
            received += chunk.size();
            return true;
        };
        auto outcome = finishes_within(
            60s, [&] { return tovi::net::get(c.url, options, handler); }, c.name);
        EXPECT_EQ(outcome.head.has_value(), c.head);
        ASSERT_TRUE(outcome.error);
        EXPECT_NE(outcome.error->message.find(c.message), std::string::npos)
            << outcome.error->message;
        EXPECT_FALSE(outcome.stopped);
    }
}

// The keep-alive timer of this process's TCP socket on `local_port`, as
// /proc/net/tcp shows it: "tr" is 2 while keep-alive probes are scheduled.
std::optional<int> tcp_timer_kind(int local_port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);  // column names
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", local_port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer;
        fields >> slot >> local >> remote >> state >> queues >> timer;
        if (local.size() >= 5 && local.substr(local.size() - 5) == wanted && state == "01") {
            return std::stoi(timer.substr(0, 2), nullptr, 16);
        }
    }
    return std::nullopt;
}

TEST(HttpClient, KeepAliveProbesWatchAnIdleConnection) {
    SKIP_WITHOUT_SERVER(ReleaseServer::Tls::none);
    ReleaseServer server;
    server.route("/silent", {{"stall", "before_response"}});
    for (bool keepalive : {true, false}) {
        SCOPED_TRACE(keepalive ? "keep-alive" : "no keep-alive");
        const std::string path = keepalive ? "/silent?k" : "/silent";
        tovi::net::RequestOptions options;
        // Long enough to look at the connection, short enough not to wait.
        options.limits.total_timeout = 3s;
        if (keepalive) {
            options.limits.keepalive_idle = 30s;
            options.limits.keepalive_interval = 10s;
        }
        std::optional<int> timer;
        std::thread request([&] { (void)tovi::net::get(server.url(path), options, {}); });
        // The request is recorded before the server goes silent; its client
        // port names our end of the connection.
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (!timer && std::chrono::steady_clock::now() < deadline) {
            auto seen = server.requests_for(path);
            if (!seen.empty()) timer = tcp_timer_kind(seen[0]["client_port"].get<int>());
            if (!timer) std::this_thread::sleep_for(20ms);
        }
        request.join();
        ASSERT_TRUE(timer) << "the connection did not show up in /proc/net/tcp";
        EXPECT_EQ(*timer == 2, keepalive) << "timer kind " << *timer;
    }
}

struct TlsCase {
    ReleaseServer::Tls server;
    bool accept_invalid_certs;
    bool accept_invalid_hostnames;
    bool succeeds;
};

TEST(HttpClient, CertificateRelaxationsAreIndependent) {
    using Tls = ReleaseServer::Tls;
    SKIP_WITHOUT_SERVER(Tls::self_signed);
    // Neither certificate chains to the system trust store; "other_name"
    // also names another host than the one requested.
    const TlsCase cases[] = {
        {Tls::self_signed, false, false, false}, {Tls::self_signed, false, true, false},
        {Tls::self_signed, true, false, true},   {Tls::other_name, false, false, false},
        {Tls::other_name, true, false, false},   {Tls::other_name, false, true, false},
        {Tls::other_name, true, true, true},
    };
    ReleaseServer self_signed(Tls::self_signed);
    ReleaseServer other_name(Tls::other_name);
    for (auto* server : {&self_signed, &other_name}) server->route("/m", {{"body", "ok"}});

    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.server == Tls::self_signed ? "self-signed" : "other name") << " certs="
                     << c.accept_invalid_certs << " hostnames=" << c.accept_invalid_hostnames);
        tovi::net::RequestOptions options;
        options.accept_invalid_certs = c.accept_invalid_certs;
        options.accept_invalid_hostnames = c.accept_invalid_hostnames;
        auto& server = c.server == Tls::self_signed ? self_signed : other_name;
        auto f = fetch(server.url("/m"), options);
        if (c.succeeds) {
            ASSERT_FALSE(f.outcome.error) << f.outcome.error->message;
            EXPECT_EQ(f.body, "ok");
        } else {
            EXPECT_FALSE(f.outcome.head);
            ASSERT_TRUE(f.outcome.error);
            EXPECT_FALSE(f.outcome.error->message.empty());
        }
    }
}

TEST(HttpClient, FollowsRedirectsButNeverFromHttpsToHttp) {
    using Tls = ReleaseServer::Tls;
    SKIP_WITHOUT_SERVER(Tls::self_signed);
    ReleaseServer plain;
    ReleaseServer secure(Tls::self_signed);
    plain.route("/target", {{"body", "arrived"}});
    plain.route("/hop", {{"status", 302}, {"headers", {{"Location", plain.url("/target")}}}});
    secure.route("/hop", {{"status", 302}, {"headers", {{"Location", plain.url("/target")}}}});

    auto followed = fetch(plain.url("/hop"));
    ASSERT_FALSE(followed.outcome.error) << followed.outcome.error->message;
    EXPECT_EQ(followed.outcome.head->status, 200);
    EXPECT_EQ(followed.body, "arrived");

    tovi::net::RequestOptions options;
    options.accept_invalid_certs = true;
    auto downgraded = fetch(secure.url("/hop"), options);
    EXPECT_FALSE(downgraded.outcome.head);
    ASSERT_TRUE(downgraded.outcome.error);
    EXPECT_EQ(plain.requests_for("/target").size(), 1u);
}

TEST(HttpClient, FollowsAtMostTenRedirects) {
    SKIP_WITHOUT_SERVER(ReleaseServer::Tls::none);
    ReleaseServer server;
    // /hop/N sends on to /hop/N+1 (relative, as servers often write it);
    // /hop/11 answers.
    for (int i = 0; i <= 11; ++i) {
        const std::string path = "/hop/" + std::to_string(i);
        if (i == 11) {
            server.route(path, {{"body", "arrived"}});
        } else {
            server.route(path,
                         {{"status", 301}, {"headers", {{"Location", std::to_string(i + 1)}}}});
        }
    }
    auto ten = fetch(server.url("/hop/1"));
    ASSERT_FALSE(ten.outcome.error) << ten.outcome.error->message;
    EXPECT_EQ(ten.body, "arrived");

    auto eleven = fetch(server.url("/hop/0"));
    EXPECT_FALSE(eleven.outcome.head);
    ASSERT_TRUE(eleven.outcome.error);
    EXPECT_NE(eleven.outcome.error->message.find("redirects"), std::string::npos)
        << eleven.outcome.error->message;
    EXPECT_EQ(server.requests_for("/hop/11").size(), 1u);
}

// Sets (or, given an empty value, unsets) an environment variable for one
// scope: the next case of a table must not inherit it.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value.empty()) {
            ::unsetenv(name);
        } else {
            ::setenv(name, value.c_str(), 1);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// A second scripted server stands in for the proxy: a request sent through
// it arrives in absolute form ("GET http://host:port/path"), so its record
// shows which road the request took.
TEST(HttpClient, TakesTheRouteTheResolverGives) {
    SKIP_WITHOUT_SERVER(ReleaseServer::Tls::none);
    ReleaseServer origin;
    ReleaseServer proxy;
    origin.route("/file", {{"body", "from the origin"}});
    const std::string url = origin.url("/file");
    proxy.route(url, {{"body", "through the proxy"}});
    const std::string proxy_url = proxy.url("");
    const std::string dead_proxy =
        "http://127.0.0.1:" + std::to_string(tovi::testing::closed_port());

    using tovi::net::ProxyAnswers;
    using tovi::net::ProxyLookup;
    struct Case {
        const char* name;
        std::optional<ProxyLookup> lookup;  // nothing: no resolver
        std::string http_proxy_env;         // empty: unset
        std::string no_proxy_env;           // empty: unset
        std::string body;                   // empty: the request fails
    };
    const Case cases[] = {
        // The resolver's "direct" holds against a proxy in the environment.
        {"direct", ProxyAnswers{"direct://"}, dead_proxy, "", "from the origin"},
        {"proxy", ProxyAnswers{proxy_url}, "", "", "through the proxy"},
        // The resolver has weighed the exemptions; no_proxy does not undo it.
        {"proxy despite no_proxy", ProxyAnswers{proxy_url}, "", "127.0.0.1", "through the proxy"},
        {"proxy over the environment's", ProxyAnswers{proxy_url}, dead_proxy, "",
         "through the proxy"},
        {"a dead proxy", ProxyAnswers{dead_proxy, "direct://"}, "", "", ""},
        {"unusable", ProxyAnswers{"ftp://proxy:21"}, "", "", ""},
        {"failed lookup: environment", tovi::unexpected(std::string("no answer")), proxy_url, "",
         "through the proxy"},
        {"no resolver: environment", std::nullopt, proxy_url, "", "through the proxy"},
        {"no resolver, no variables", std::nullopt, "", "", "from the origin"},
    };
    for (const auto& c : cases) {
        // (The servers exempt loopback in no_proxy for every other test.)
        ScopedEnv http_proxy("http_proxy", c.http_proxy_env);
        ScopedEnv no_proxy("no_proxy", c.no_proxy_env);
        tovi::net::RequestOptions options;
        std::vector<std::string> asked;
        if (c.lookup) {
            options.proxy_resolver = [&](const std::string& u) {
                asked.push_back(u);
                return *c.lookup;
            };
        }
        auto f = fetch(url, options);
        if (c.body.empty()) {
            EXPECT_TRUE(f.outcome.error) << c.name;
        } else {
            EXPECT_FALSE(f.outcome.error) << c.name << ": " << f.outcome.error->message;
            EXPECT_EQ(f.body, c.body) << c.name;
        }
        if (c.lookup) {
            EXPECT_EQ(asked, std::vector<std::string>{url}) << c.name;
        }
    }
    // Nothing reached the origin on a road it was not meant to take.
    EXPECT_EQ(origin.requests_for("/file").size(), 2u);
}

// The resolver is asked for the first URL only; a redirect takes the same
// road, whatever the resolver would say for its target.
TEST(HttpClient, ARedirectKeepsTheFirstURLsRoad) {
    SKIP_WITHOUT_SERVER(ReleaseServer::Tls::none);
    ReleaseServer origin;
    ReleaseServer proxy;
    const std::string first = origin.url("/hop");
    const std::string second = origin.url("/file");
    origin.route("/file", {{"body", "from the origin"}});
    proxy.route(first, {{"status", 302}, {"headers", {{"Location", second}}}});
    proxy.route(second, {{"body", "through the proxy"}});
    const std::string proxy_url = proxy.url("");

    tovi::net::RequestOptions options;
    std::vector<std::string> asked;
    options.proxy_resolver = [&](const std::string& u) -> tovi::net::ProxyLookup {
        asked.push_back(u);
        if (u == first) return tovi::net::ProxyAnswers{proxy_url};
        return tovi::net::ProxyAnswers{"direct://"};
    };
    auto f = fetch(first, options);
    ASSERT_FALSE(f.outcome.error) << f.outcome.error->message;
    EXPECT_EQ(f.body, "through the proxy");
    EXPECT_EQ(asked, std::vector<std::string>{first});
    EXPECT_EQ(origin.requests_for("/file").size(), 0u);
}

TEST(HttpClient, AnswersTheProxysCredentialQuestion) {
    SKIP_WITHOUT_SERVER(ReleaseServer::Tls::none);
    ReleaseServer proxy;
    const std::string url = "http://releases.invalid/latest.json";
    proxy.route(url, {{"status", 407},
                      {"headers", {{"Proxy-Authenticate", "Basic realm=\"corp\""}}},
                      {"body", "who are you"}});
    tovi::net::RequestOptions options;
    const std::string port = proxy.url("").substr(std::string("http://127.0.0.1:").size());
    options.proxy_resolver = [&](const std::string&) -> tovi::net::ProxyLookup {
        return tovi::net::ProxyAnswers{"http://a%20b%40c:p%3Aw%2F%25@127.0.0.1:" + port};
    };
    auto f = fetch(url, options);
    std::vector<std::string> sent;
    for (const auto& request : proxy.requests_for(url)) {
        sent.push_back(header_of(request, "Proxy-Authorization").value_or(""));
    }
    ASSERT_FALSE(sent.empty());
    // base64("a b@c:p:w/%")
    EXPECT_EQ(sent.back(), "Basic YSBiQGM6cDp3LyU=");
}

TEST(HttpClient, ReasonPhrases) {
    EXPECT_EQ(tovi::net::reason_phrase(404), "Not Found");
    EXPECT_EQ(tovi::net::reason_phrase(500), "Internal Server Error");
    EXPECT_EQ(tovi::net::reason_phrase(599), "");
}

// A proxy that answers every request to connect with `reply` and hangs up:
// on the loopback address, one connection after another until it goes.
class CannedProxy {
  public:
    explicit CannedProxy(std::string reply) : reply_(std::move(reply)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on the loopback address");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~CannedProxy() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    void serve() {
        for (;;) {
            const int peer = ::accept(fd_, nullptr, nullptr);
            if (peer < 0) return;
            std::string request;
            char buffer[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::read(peer, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            (void)!::write(peer, reply_.data(), reply_.size());
            ::close(peer);
        }
    }

    std::string reply_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// The proxy's own answer to a request to connect is not the server's: a
// tunnel that opens and then fails, or a proxy that refuses it, is a failed
// request (the next endpoint is tried), never a head of the proxy's.
TEST(HttpClient, TheProxysAnswerToConnectIsNotTheServers) {
    struct Case {
        const char* name;
        const char* reply;
    } cases[] = {
        {"tunnel open, then closed", "HTTP/1.1 200 Connection established\r\n\r\n"},
        {"bad gateway", "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"},
        {"credentials wanted",
         "HTTP/1.1 407 Proxy Authentication Required\r\n"
         "Proxy-Authenticate: Basic realm=\"corp\"\r\nContent-Length: 0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        CannedProxy proxy(c.reply);
        tovi::net::RequestOptions options;
        options.proxy_resolver = [&](const std::string&) {
            return tovi::net::ProxyLookup(tovi::net::ProxyAnswers{proxy.url()});
        };
        auto f = fetch("https://releases.invalid/latest.json", options);
        EXPECT_FALSE(f.outcome.head) << c.name << ": status " << f.outcome.head->status;
        EXPECT_TRUE(f.outcome.error) << c.name;
    }
}

}  // namespace

namespace {

// A body that ends before its own framing says it does is a broken
// transfer, never a complete (shorter) body. (libsoup reads a chunked body
// whose connection closes right after a whole chunk as complete; there the
// manifest's parser or the package's signature refuses the short body.)
TEST(HttpClient, BodiesCutShortOfTheirFramingAreErrors) {
    struct Case {
        const char* name;
        const char* reply;
        const char* error;  // part of the message; nullptr: a complete body
        const char* body;
    } cases[] = {
        {"chunked, cut inside a chunk",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc", "transfer closed",
         nullptr},
        {"chunked, complete",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", nullptr,
         "abc"},
        {"length, cut", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
         "transfer closed with 7 bytes remaining", nullptr},
        {"no framing: the connection's end", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabc",
         nullptr, "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CannedProxy server(c.reply);
        auto f = fetch(server.url() + "/latest.json");
        ASSERT_TRUE(f.outcome.head);
        EXPECT_EQ(f.outcome.head->status, 200);
        if (c.error) {
            ASSERT_TRUE(f.outcome.error);
            EXPECT_NE(f.outcome.error->message.find(c.error), std::string::npos)
                << f.outcome.error->message;
        } else {
            EXPECT_FALSE(f.outcome.error) << f.outcome.error->message;
            EXPECT_EQ(f.body, c.body);
        }
    }
}

}  // namespace
