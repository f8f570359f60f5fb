// A thousand watcher cycles on a one-millisecond period against loopback
// servers that answer well, refuse, or misbehave, with the real check,
// download and verification. Every cycle must end and the next one come;
// resident memory, once the first 50 cycles have warmed the allocator and
// the TLS and resolver caches, may grow by at most 2 MiB over the rest.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "memory.h"
#include "release_server.h"
#include "support/minisign.h"
#include "support/required.h"
#include "updates/release/check.h"
#include "updates/release/download.h"
#include "updates/watcher/watcher.h"

namespace tovi::updates {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tovi::testing::ReleaseServer;

constexpr int kCycles = 1000;
constexpr int kWarmUp = 50;
constexpr double kMaxGrowthMiB = 2.0;

TEST(WatcherSoak, AThousandCyclesEndAndHoldTheirMemory) {
    TOVI_REQUIRE(ReleaseServer::unavailable());
    TOVI_REQUIRE(tovi::testing::MinisignSigner::unavailable());
    ReleaseServer server;
    tovi::testing::MinisignSigner signer;

    // Two releases taking turns, so a good cycle downloads and verifies
    // every time instead of finding its version already waiting.
    const std::vector<std::uint8_t> package(64 * 1024, 0x42);
    const auto package_file = server.dir() / "package.tar.gz";
    std::ofstream(package_file, std::ios::binary)
        .write(reinterpret_cast<const char*>(package.data()),
               static_cast<std::streamsize>(package.size()));
    server.route("/package", {{"body_file", package_file.string()}});
    for (const std::string version : {"0.9.0", "0.9.1"}) {
        const auto signature =
            signer.sign(package, "timestamp:0\tfile:p.tar.gz\tversion:" + version);
        server.route(
            "/" + version,
            {{"body",
              json{{"version", version}, {"url", server.url("/package")}, {"signature", signature}}
                  .dump()}});
    }
    // Signed by the key, but for another version: refused by verification.
    server.route("/wrong-version",
                 {{"body", json{{"version", "0.9.2"},
                                {"url", server.url("/package")},
                                {"signature", signer.sign(package, "version:0.9.0")}}
                               .dump()}});
    server.route("/no-update", {{"status", 204}});
    server.route("/server-error", {{"status", 500}, {"body", std::string(4096, 'E')}});
    server.route("/not-json", {{"body", "<html>maintenance</html>"}});
    server.route("/endless", {{"body_repeat", "[0,"}});
    server.route("/huge", {{"body_repeat", " "}, {"body_size", std::uint64_t{3} << 29}});
    server.route("/dropped", {{"drop", "mid_body"}, {"body", std::string(8192, ' ')}});
    server.route("/silent", {{"stall", "before_response"}});
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(tovi::testing::closed_port()) + "/manifest";

    // The endpoint of each cycle, in turn. A silent server costs a
    // low-speed window (a second here), so it comes once in fifty.
    std::vector<std::string> rotation;
    for (int i = 0; i < 50; ++i) {
        const char* kinds[] = {"/0.9.0",   "/0.9.1", "/no-update", "/server-error", "/not-json",
                               "/endless", "/huge",  "/dropped",   "/wrong-version"};
        const char* kind = kinds[i % std::size(kinds)];
        rotation.push_back(i == 49       ? server.url("/silent")
                           : i % 10 == 7 ? refused
                                         : server.url(kind));
    }

    TransferBounds bounds;
    bounds.connect_timeout = 1s;
    bounds.low_speed_window = 1s;
    bounds.manifest_timeout = 10s;
    bounds.package_timeout = 10s;

    std::mutex mutex;
    std::condition_variable done;
    int started = 0;
    int downloads = 0;
    int failures = 0;
    std::uint64_t after_warm_up_kib = 0;
    std::uint64_t at_end_kib = 0;

    PendingUpdate pending;
    WatcherSteps steps;
    steps.check = [&]() -> UpdateResult<std::optional<AvailableUpdate>> {
        int cycle = 0;
        {
            std::lock_guard lock(mutex);
            cycle = ++started;
            // Cycle `cycle` starts when cycle - 1 have ended.
            if (cycle == kWarmUp + 1) after_warm_up_kib = tovi::testing::resident_kib();
            if (cycle == kCycles + 1) {
                at_end_kib = tovi::testing::resident_kib();
                done.notify_all();
            }
        }
        if (cycle > kCycles) return tovi::unexpected(UpdateError{"soak over"});
        CheckContext context;
        context.settings.endpoints = {*tovi::url::parse(rotation[(cycle - 1) % rotation.size()])};
        context.settings.transfer.insecure_transport = true;
        context.settings.transfer.bounds = bounds;
        context.settings.verification.pubkey = signer.pubkey_base64();
        context.settings.verification.require_signed_version = true;
        context.running_version = *parse_version("0.8.0");
        context.executable = "/opt/tovi/tovi";
        auto result = check_for_update(context);
        if (!result) {
            std::lock_guard lock(mutex);
            ++failures;
        }
        return result;
    };
    steps.download = [&](const AvailableUpdate& update) {
        auto result = download_package(update);
        std::lock_guard lock(mutex);
        result ? ++downloads : ++failures;
        return result;
    };
    steps.emit = [](const ShellUpdateReady&) {};

    {
        UpdateWatcher watcher(pending, steps, 1ms);
        std::unique_lock lock(mutex);
        // Measured here at about a minute; ten is a hung cycle.
        ASSERT_TRUE(done.wait_for(lock, 10min, [&] { return started > kCycles; }))
            << "only " << started << " cycles started";
    }

    // An unreadable resident size would read as no growth at all.
    ASSERT_GT(after_warm_up_kib, 0u) << "no resident size in /proc/self/status";
    ASSERT_GT(at_end_kib, 0u) << "no resident size in /proc/self/status";
    const double growth_mib =
        (static_cast<double>(at_end_kib) - static_cast<double>(after_warm_up_kib)) / 1024.0;
    std::printf(
        "watcher soak: %d cycles (%d downloads verified, %d failures), resident %.1f MiB "
        "after cycle %d, %.1f MiB after cycle %d, growth %.2f MiB\n",
        kCycles, downloads, failures, after_warm_up_kib / 1024.0, kWarmUp, at_end_kib / 1024.0,
        kCycles, growth_mib);
    // Half of the good cycles download; the rest of the rotation fails.
    EXPECT_GE(downloads, kCycles / 25);
    EXPECT_GE(failures, kCycles / 2);
    ASSERT_GT(after_warm_up_kib, 0u) << "no /proc/self/status here";
    EXPECT_LE(growth_mib, kMaxGrowthMiB);
}

}  // namespace
}  // namespace tovi::updates
