// The staged rollout field of the release manifest: how it is read, what a
// malformed one means, and how a fleet of installs takes the release.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "updates/release/release_manifest.h"
#include "updates/release/rollout.h"

namespace {

using tovi::updates::decode_release_manifest;
using tovi::updates::decode_rollout;
using tovi::updates::max_rollout_seconds;
using tovi::updates::rolled_out_fraction;
using tovi::updates::Rollout;
using tovi::updates::rollout_offers;

// 2026-12-14T09:00:00Z
constexpr std::int64_t kStart = 1797238800;

nlohmann::json manifest_with(const char* rollout) {
    auto doc = nlohmann::json::parse(
        R"({"version":"0.9.0","url":"https://r.example/p.tgz","signature":"S"})");
    doc["rollout"] = nlohmann::json::parse(rollout);
    return doc;
}

TEST(Rollout, FieldCases) {
    struct Case {
        const char* rollout;
        std::optional<Rollout> expected;
        const char* ignored_because;  // start of the reason; "" when used or absent
    };
    const Case cases[] = {
        {R"({"start":"2026-12-14T09:00:00Z","hours":168})", Rollout{kStart, 168 * 3600}, ""},
        {R"({"start":"2026-12-14T10:00:00+01:00","hours":1.5})", Rollout{kStart, 5400}, ""},
        {R"({"start":"2026-12-14T09:00:00Z","hours":24,"note":"x"})", Rollout{kStart, 86400}, ""},
        // Longer than the longest honoured stretch: that stretch.
        {R"({"start":"2026-12-14T09:00:00Z","hours":1e300})", Rollout{kStart, max_rollout_seconds},
         ""},
        {R"({"start":"2026-12-14T09:00:00Z","hours":18446744073709551615})",
         Rollout{kStart, max_rollout_seconds}, ""},
        // Absent and null: no rollout, nothing to explain.
        {"null", std::nullopt, ""},
        // Malformed: as absent, with the reason.
        {R"("2026-12-14T09:00:00Z")", std::nullopt, "`rollout` is not an object"},
        {R"([1,2])", std::nullopt, "`rollout` is not an object"},
        {R"({"hours":24})", std::nullopt, "`rollout.start` is not a string"},
        {R"({"start":1797238800,"hours":24})", std::nullopt, "`rollout.start` is not a string"},
        {R"({"start":"yesterday","hours":24})", std::nullopt,
         "`rollout.start` is not an RFC 3339 time"},
        {R"({"start":"2026-02-30T09:00:00Z","hours":24})", std::nullopt,
         "`rollout.start` is not an RFC 3339 time"},
        {R"({"start":"2026-12-14T09:00:00Z"})", std::nullopt, "`rollout.hours` is not a number"},
        {R"({"start":"2026-12-14T09:00:00Z","hours":"24"})", std::nullopt,
         "`rollout.hours` is not a number"},
        {R"({"start":"2026-12-14T09:00:00Z","hours":0})", std::nullopt,
         "`rollout.hours` is not above zero"},
        {R"({"start":"2026-12-14T09:00:00Z","hours":-24})", std::nullopt,
         "`rollout.hours` is not above zero"},
        {R"({"start":"2026-12-14T09:00:00Z","hours":-1e300})", std::nullopt,
         "`rollout.hours` is not above zero"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rollout);
        const auto doc = manifest_with(c.rollout);
        const auto field = decode_rollout(doc);
        EXPECT_EQ(field.rollout, c.expected);
        EXPECT_EQ(field.ignored_because.rfind(c.ignored_because, 0), 0u) << field.ignored_because;
        if (*c.ignored_because == '\0') {
            EXPECT_EQ(field.ignored_because, "");
        }
        // Whatever the member holds, the manifest itself stays valid: the
        // decoder ignores members it does not know, so shells without
        // rollouts take such a release as before.
        EXPECT_TRUE(decode_release_manifest(doc).has_value());
    }
    EXPECT_FALSE(decode_rollout(nlohmann::json::parse(R"({"version":"0.9.0"})")).rollout);
}

TEST(Rollout, FractionAndOffers) {
    const Rollout r{kStart, 100};
    struct Case {
        std::int64_t now;
        double fraction;
    };
    const Case cases[] = {
        {kStart - 1'000'000, 0.0}, {kStart, 0.0}, {kStart + 25, 0.25}, {kStart + 100, 1.0},
        {kStart + 1'000'000, 1.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(rolled_out_fraction(r, c.now), c.fraction);

    // Without a rollout, everyone at once.
    EXPECT_TRUE(rollout_offers(std::nullopt, 0.999, kStart - 1'000'000));
    // Position 0 is first: in as soon as the stretch starts, not before.
    EXPECT_FALSE(rollout_offers(r, 0.0, kStart));
    EXPECT_TRUE(rollout_offers(r, 0.0, kStart + 1));
    // The last position possible is in at the end.
    EXPECT_FALSE(rollout_offers(r, std::nextafter(1.0, 0.0), kStart + 99));
    EXPECT_TRUE(rollout_offers(r, std::nextafter(1.0, 0.0), kStart + 100));
}

// A fleet: each install draws a position once; at three moments the part
// of the fleet offered the release is the part of the stretch elapsed, and
// an install once offered stays offered as time goes on.
TEST(Rollout, ThousandInstallsFollowTheElapsedFraction) {
    const Rollout r{kStart, 7 * 24 * 3600};
    std::mt19937_64 rng(20261214);
    std::uniform_real_distribution<double> draw(0.0, 1.0);
    std::vector<double> positions(1000);
    for (double& p : positions) p = draw(rng);

    // A tenth, half and nine tenths of the stretch, among every hour of it
    // and a day either side.
    const std::int64_t checkpoints[] = {kStart + r.duration_seconds / 10,
                                        kStart + r.duration_seconds / 2,
                                        kStart + r.duration_seconds * 9 / 10};
    std::vector<std::int64_t> times(std::begin(checkpoints), std::end(checkpoints));
    for (std::int64_t t = kStart - 86400; t <= kStart + r.duration_seconds + 86400; t += 3600)
        times.push_back(t);
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());

    std::vector<bool> offered(positions.size(), false);
    int checked = 0;
    for (const std::int64_t now : times) {
        std::size_t count = 0;
        for (std::size_t i = 0; i < positions.size(); ++i) {
            const bool yes = rollout_offers(r, positions[i], now);
            ASSERT_FALSE(offered[i] && !yes) << "install " << i << " lost the release at " << now;
            offered[i] = yes;
            count += yes;
        }
        const double share = static_cast<double>(count) / static_cast<double>(positions.size());
        const double elapsed = rolled_out_fraction(r, now);
        if (std::find(std::begin(checkpoints), std::end(checkpoints), now) !=
            std::end(checkpoints)) {
            ++checked;
            EXPECT_NEAR(share, elapsed, 0.03) << "at " << elapsed;
        }
        if (now <= kStart) {
            EXPECT_EQ(count, 0u);
        }
        if (now >= kStart + r.duration_seconds) {
            EXPECT_EQ(count, positions.size());
        }
    }
    EXPECT_EQ(checked, 3);
}

}  // namespace
