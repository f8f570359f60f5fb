// The check and the download against release servers that misbehave on
// purpose: silent, stalling, endless, enormous, or sending text built to
// flood an error message. Each request ends by itself within the (here
// shortened) bounds, holds no more memory than its bound, and the next
// request works as before.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <limits>

#include "deadline.h"
#include "full_listener.h"
#include "memory.h"
#include "release_server.h"
#include "support/minisign.h"
#include "support/required.h"
#include "updates/release/check.h"
#include "updates/release/download.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tovi::testing::finishes_within;
using tovi::testing::ReleaseServer;
using tovi::updates::TransferBounds;

constexpr std::uint64_t kMiB = 1 << 20;
// 1.5 GiB, streamed by the server as it is sent.
constexpr std::uint64_t kHugeBody = 3 * (std::uint64_t{1} << 29);
// Our own messages are well under this; anything longer quotes too much.
constexpr std::size_t kLongestMessage = 600;

// Production bounds except the time ones, which reach their end in seconds
// here. curl judges the speed over the last five seconds, so a stall after
// a burst is noticed about five seconds plus the window later; the overall
// ceiling stays out of the way of that unless a case sets its own.
TransferBounds short_bounds(std::chrono::milliseconds overall = 30s) {
    TransferBounds b;
    b.connect_timeout = 1s;
    b.low_speed_window = 1s;
    b.manifest_timeout = overall;
    b.package_timeout = overall;
    return b;
}

// Peak resident memory that one call adds, in MiB. Where the peak cannot be
// reset or read the growth is unknown: it comes out endless, so that no
// bound on it passes by default.
template <class F>
auto with_peak_growth(double& growth_mib, F&& call) {
    const bool measured = tovi::testing::reset_peak_resident();
    const std::uint64_t before = tovi::testing::peak_resident_kib();
    auto result = call();
    const std::uint64_t after = tovi::testing::peak_resident_kib();
    // The kernel's counts may lag by a few pages: a peak read below the one
    // before the call means no growth, not an unsigned wrap round to a huge
    // number that fails the bound.
    growth_mib = measured && before > 0 && after > 0
                     ? static_cast<double>(after > before ? after - before : 0) / 1024.0
                     : std::numeric_limits<double>::infinity();
    return result;
}

class HostileServer : public ::testing::Test {
  protected:
    void SetUp() override {
        TOVI_REQUIRE(ReleaseServer::unavailable());
        server = std::make_unique<ReleaseServer>();
        server->route("/good", {{"body", json{{"version", "0.9.0"},
                                              {"url", "https://r.example/p.tar.gz"},
                                              {"signature", "U0lH"}}
                                             .dump()}});
    }

    tovi::updates::CheckContext context_for(const std::string& url,
                                            std::chrono::milliseconds overall = 30s) {
        tovi::updates::CheckContext ctx;
        ctx.settings.endpoints = {*tovi::url::parse(url)};
        ctx.settings.transfer.insecure_transport = true;
        ctx.settings.transfer.bounds = short_bounds(overall);
        ctx.settings.verification.pubkey = "UFVCS0VZ";
        ctx.running_version = *tovi::updates::parse_version("0.8.0");
        ctx.executable = "/opt/tovi/tovi";
        return ctx;
    }

    std::unique_ptr<ReleaseServer> server;
};

TEST_F(HostileServer, ChecksEndWithinTheirBounds) {
    TOVI_REQUIRE(tovi::testing::peak_unmeasurable());
    const std::string huge = std::to_string(kHugeBody);
    const std::string long_text(512 * 1024, 'A');
    server->route("/silent", {{"stall", "before_response"}});
    server->route("/stalled", {{"stall", "mid_body"}, {"body", std::string(8192, ' ')}});
    server->route("/endless", {{"body_repeat", "[0,"}});
    // Above the low-speed floor, and at it for 256 s before the size bound.
    server->route("/trickle", {{"body_repeat", " "}, {"body_rate", 4096}});
    server->route("/huge", {{"body_repeat", " "}, {"body_size", kHugeBody}});
    server->route("/huge-unannounced",
                  {{"body_repeat", " "}, {"body_size", kHugeBody}, {"content_length", "omit"}});
    // Just under the bound, each built to be echoed by an error.
    server->route("/unclosed-string", {{"body", "{\"version\":\"" + long_text}});
    server->route(
        "/long-version",
        {{"body", json{{"version", long_text}, {"url", "https://r.example/p"}, {"signature", "S"}}
                      .dump()}});
    server->route("/long-platform",
                  {{"body", json{{"version", "0.9.0"},
                                 {"platforms", {{long_text + "\x1b[2J", {{"signature", "S"}}}}}}
                                .dump()}});
    server->route("/deep", {{"body", std::string(500'000, '[') + std::string(500'000, ']')}});
    tovi::testing::FullListener full;
    ASSERT_NE(full.port(), 0);

    struct Case {
        const char* name;
        std::string url;
        const char* message;  // the error starts with this
        std::chrono::milliseconds overall = 30s;
    };
    const Case cases[] = {
        {"accepts, never answers", server->url("/silent"), "Operation too slow"},
        {"stalls in the body", server->url("/stalled"), "Operation too slow"},
        {"never accepts", "http://127.0.0.1:" + std::to_string(full.port()) + "/",
         "Failed to connect"},
        {"trickles", server->url("/trickle"), "Operation timed out after 2", 2s},
        {"endless body", server->url("/endless"), "The release manifest is larger than 1 MiB"},
        {"1.5 GiB announced", server->url("/huge"), "The release manifest is larger than 1 MiB"},
        {"1.5 GiB unannounced", server->url("/huge-unannounced"),
         "The release manifest is larger than 1 MiB"},
        {"unclosed string", server->url("/unclosed-string"), "[json.exception.parse_error"},
        {"long version", server->url("/long-version"), "invalid value for `version`: "},
        {"long platform name", server->url("/long-platform"),
         "the `url` field was not set for platform `AAAA"},
        {"deep nesting", server->url("/deep"), "the updater response is not a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double growth_mib = 0;
        auto result = with_peak_growth(growth_mib, [&] {
            return finishes_within(
                60s, [&] { return tovi::updates::check_for_update(context_for(c.url, c.overall)); },
                c.name);
        });
        ASSERT_FALSE(result);
        const std::string& message = result.error().message;
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message.substr(0, kLongestMessage);
        EXPECT_LE(message.size(), kLongestMessage);
        EXPECT_EQ(message.find('\x1b'), std::string::npos);
        // The parsed document of the deepest 1 MiB manifest takes some
        // tens of MiB; before the bound an endless body took everything.
        EXPECT_LT(growth_mib, 64.0);

        // The next check goes on as if nothing had happened.
        auto next = tovi::updates::check_for_update(context_for(server->url("/good")));
        ASSERT_TRUE(next && *next) << (next ? "no update" : next.error().message);
        EXPECT_EQ((*next)->version, "0.9.0");
    }
}

TEST_F(HostileServer, DownloadsEndWithinTheirBounds) {
    TOVI_REQUIRE(tovi::testing::peak_unmeasurable());
    TOVI_REQUIRE(tovi::testing::MinisignSigner::unavailable());
    tovi::testing::MinisignSigner signer;
    const std::vector<std::uint8_t> package(200 * 1024, 0x5A);
    const auto package_file = server->dir() / "package.tar.gz";
    std::ofstream(package_file, std::ios::binary)
        .write(reinterpret_cast<const char*>(package.data()),
               static_cast<std::streamsize>(package.size()));
    server->route("/package", {{"body_file", package_file.string()}});
    server->route("/silent", {{"stall", "before_response"}});
    server->route("/stalled", {{"stall", "mid_body"}, {"body_file", package_file.string()}});
    server->route("/endless", {{"body_repeat", "package"}});
    server->route("/huge", {{"body_repeat", "p"}, {"body_size", kHugeBody}});
    server->route("/trickle", {{"body_repeat", "p"}, {"body_rate", 4096}});

    auto update_for = [&](const std::string& path, std::uint64_t max_bytes,
                          std::chrono::milliseconds overall = 30s) {
        tovi::updates::AvailableUpdate u;
        u.version = "0.9.0";
        u.current_version = "0.8.0";
        u.package_url = *tovi::url::parse(server->url(path));
        u.signature = signer.sign(package, "timestamp:0\tfile:p.tar.gz\tversion:0.9.0");
        u.transfer.insecure_transport = true;
        u.transfer.bounds = short_bounds(overall);
        u.transfer.bounds.package_max_bytes = max_bytes;
        u.verification.pubkey = signer.pubkey_base64();
        return u;
    };

    struct Case {
        const char* name;
        const char* path;
        std::uint64_t max_bytes;
        const char* message;
        double max_growth_mib;
        std::chrono::milliseconds overall = 30s;
    };
    const Case cases[] = {
        {"accepts, never answers", "/silent", 256 * kMiB, "Operation too slow", 16},
        {"stalls in the body", "/stalled", 256 * kMiB, "Operation too slow", 16},
        {"trickles", "/trickle", 256 * kMiB, "Operation timed out after 2", 16, 2s},
        // An endless body against a small bound: held up to the bound, no
        // further.
        {"endless body", "/endless", 8 * kMiB, "The update package is larger than 8 MiB", 8 + 16},
        // Refused on its announced length before a byte of it is kept.
        {"1.5 GiB announced", "/huge", 256 * kMiB, "The update package is larger than 256 MiB", 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto update = update_for(c.path, c.max_bytes, c.overall);
        double growth_mib = 0;
        auto result = with_peak_growth(growth_mib, [&] {
            return finishes_within(
                60s, [&] { return tovi::updates::download_package(update); }, c.name);
        });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message.rfind(c.message, 0), 0u) << result.error().message;
        EXPECT_LT(growth_mib, c.max_growth_mib);

        auto next = tovi::updates::download_package(update_for("/package", c.max_bytes));
        ASSERT_TRUE(next) << next.error().message;
        EXPECT_EQ(*next, package);
    }
}

}  // namespace
