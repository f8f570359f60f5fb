// The watcher's state beside the bundle (the rollout position, the last
// check) and what a cycle tells the journal.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/temp_dir.h"
#include "updates/watcher/cycle_summary.h"
#include "updates/watcher/last_check.h"
#include "updates/watcher/rollout_position.h"
#include "updates/watcher/watcher.h"

namespace tovi::updates {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The override must not leak in from the environment of the test run.
struct NoOverride {
    NoOverride() { ::unsetenv(rollout_position_variable); }
    ~NoOverride() { ::unsetenv(rollout_position_variable); }
};

TEST(RolloutPosition, DrawnOnceThenKept) {
    NoOverride clean;
    TempDir dir;
    const fs::path bundle = dir.path() / "Tovi";
    int draws = 0;
    auto draw = [&] {
        ++draws;
        return 0.25 + draws * 0.125;
    };
    const RolloutPosition first = rollout_position(bundle, draw);
    EXPECT_EQ(first.source, "new");
    EXPECT_DOUBLE_EQ(first.value, 0.375);
    EXPECT_TRUE(fs::exists(dir.path() / ".Tovi.rollout-position"));
    for (int i = 0; i < 3; ++i) {
        const RolloutPosition again = rollout_position(bundle, draw);
        EXPECT_EQ(again.source, "kept");
        EXPECT_DOUBLE_EQ(again.value, 0.375);
    }
    EXPECT_EQ(draws, 1);
    EXPECT_EQ(read_rollout_position(bundle), 0.375);
}

TEST(RolloutPosition, DamagedFileIsReplacedWithAFreshPosition) {
    NoOverride clean;
    const char* damaged[] = {
        "",
        "{",
        "[0.5]",
        R"({"position":"0.5"})",
        R"({"position":1})",
        R"({"position":-0.1})",
        R"({"position":1e400})",
        R"({"place":0.5})",
    };
    for (const char* text : damaged) {
        SCOPED_TRACE(text);
        TempDir dir;
        const fs::path bundle = dir.path() / "Tovi";
        write_file(rollout_position_file_for(bundle), text);
        EXPECT_FALSE(read_rollout_position(bundle));
        ::testing::internal::CaptureStderr();
        const RolloutPosition p = rollout_position(bundle, [] { return 0.5; });
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(p.source, "new");
        EXPECT_DOUBLE_EQ(p.value, 0.5);
        EXPECT_NE(said.find("was damaged; replaced with a new position"), std::string::npos);
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
        EXPECT_EQ(read_rollout_position(bundle), 0.5);
    }
    // A folder in its place cannot be replaced by a file: the position
    // holds for this run, and the start goes on.
    TempDir dir;
    const fs::path bundle = dir.path() / "Tovi";
    fs::create_directories(rollout_position_file_for(bundle) / "x");
    ::testing::internal::CaptureStderr();
    const RolloutPosition p = rollout_position(bundle, [] { return 0.5; });
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.source, "this run only");
}

// An administrator's install: nothing can be written beside the bundle, so
// the user's own file keeps the position, and it is drawn once, not at every
// start (which would bring every release early to such machines).
TEST(RolloutPosition, KeptInTheUsersFolderWhereTheBundleFolderIsNotWritable) {
    NoOverride clean;
    TempDir dir;
    const fs::path bundle = dir.path() / "not-there" / "Tovi";  // nothing can be written beside it
    const fs::path user_file = dir.path() / "data" / "ai.tovi.desktop" / "rollout-position";
    int draws = 0;
    auto draw = [&] { return ++draws == 1 ? 0.25 : 0.75; };
    const RolloutPosition first = rollout_position(bundle, draw, user_file);
    EXPECT_EQ(first.source, "new");
    EXPECT_DOUBLE_EQ(first.value, 0.25);
    const RolloutPosition again = rollout_position(bundle, draw, user_file);
    EXPECT_EQ(again.source, "kept");
    EXPECT_DOUBLE_EQ(again.value, 0.25);
    EXPECT_EQ(draws, 1);
    EXPECT_EQ(read_rollout_position(bundle, user_file), 0.25);
    EXPECT_FALSE(read_rollout_position(bundle));

    // The file beside the bundle, where there is one, comes first.
    const fs::path writable = dir.path() / "Tovi";
    write_file(rollout_position_file_for(writable), R"({"position":0.5})");
    EXPECT_DOUBLE_EQ(rollout_position(writable, draw, user_file).value, 0.5);
}

TEST(RolloutPosition, UsersFileFollowsXdgDataHome) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const std::string saved = xdg ? xdg : "";
    ::setenv("XDG_DATA_HOME", "/data/home", 1);
    EXPECT_EQ(user_rollout_position_file("ai.tovi.desktop"),
              fs::path("/data/home/ai.tovi.desktop/rollout-position"));
    ::setenv("XDG_DATA_HOME", "relative", 1);  // not a folder to trust: HOME's instead
    const char* home = std::getenv("HOME");
    if (home && fs::path(home).is_absolute()) {
        EXPECT_EQ(user_rollout_position_file("x"),
                  fs::path(home) / ".local/share/x/rollout-position");
    }
    EXPECT_EQ(user_rollout_position_file(""), fs::path());
    if (xdg)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

TEST(RolloutPosition, OverrideForSupport) {
    NoOverride clean;
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"0", 0.0},   {"0.5", 0.5},  {"0.999", 0.999}, {"1", {}},   {"-0", -0.0},
        {"-0.1", {}}, {" 0.5", {}},  {"0.5x", {}},     {"nan", {}}, {"inf", {}},
        {"1e-3", {}}, {"0x0.8", {}}, {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_rollout_position(c.text), c.value);
    }
    TempDir dir;
    const fs::path bundle = dir.path() / "Tovi";
    ::setenv(rollout_position_variable, "0", 1);
    const RolloutPosition p = rollout_position(bundle, [] { return 0.9; });
    EXPECT_EQ(p.source, rollout_position_variable);
    EXPECT_DOUBLE_EQ(p.value, 0.0);
    // The override writes nothing: without it the install is where it was.
    EXPECT_FALSE(fs::exists(rollout_position_file_for(bundle)));
    ::setenv(rollout_position_variable, "first", 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(rollout_position(bundle, [] { return 0.9; }).source, "new");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("ignored"), std::string::npos);
}

TEST(RolloutPosition, RandomSourceStaysInRange) {
    double low = 1, high = 0;
    for (int i = 0; i < 1000; ++i) {
        const double p = random_rollout_position();
        ASSERT_GE(p, 0.0);
        ASSERT_LT(p, 1.0);
        low = std::min(low, p);
        high = std::max(high, p);
    }
    // Not one constant (the fallback without a random source is 0.5).
    EXPECT_LT(low, 0.1);
    EXPECT_GT(high, 0.9);
}

TEST(LastCheck, WrittenAndReadBack) {
    TempDir dir;
    const fs::path bundle = dir.path() / "Tovi";
    EXPECT_EQ(read_last_check(bundle).value(), std::nullopt);
    const LastCheck check{1797238800, "check failed", "", "Could not fetch a valid release JSON"};
    ASSERT_TRUE(write_last_check(bundle, check));
    EXPECT_EQ(read_last_check(bundle).value(), check);
    const LastCheck later{1797260400, "update stored and announced", "0.9.0", ""};
    ASSERT_TRUE(write_last_check(bundle, later));
    EXPECT_EQ(read_last_check(bundle).value(), later);

    for (const char* damaged : {"", "[]", R"({"outcome":"no update"})", R"({"time":"x"})"}) {
        write_file(last_check_file_for(bundle), damaged);
        EXPECT_FALSE(read_last_check(bundle)) << damaged;
    }
}

TEST(CycleSummary, OneLineWithoutSecrets) {
    const std::string signature(140, 'Q');
    struct Case {
        CycleReport report;
        const char* expected;
    };
    const Case cases[] = {
        {{CycleOutcome::no_update, "", ""}, "update check: no update"},
        {{CycleOutcome::stored, "0.9.0", ""}, "update check: update stored and announced (0.9.0)"},
        {{CycleOutcome::check_failed, "",
          "Could not connect through http://alice:s3cr/t@proxy.corp:3128 to\nreleases.tovi.ai"},
         "update check: check failed: Could not connect through http://proxy.corp:3128 to "
         "releases.tovi.ai"},
        {{CycleOutcome::download_failed, "0.9.0",
          "The signature \"" + signature + "\" failed to decode."},
         "update check: download failed (0.9.0): The signature \"QQQQQQQQ…\" failed to decode."},
        {{CycleOutcome::held_back, "0.9.0", "staged rollout: at 12% of installs so far"},
         "update check: held back (0.9.0): staged rollout: at 12% of installs so far"},
        // Paths and URLs keep their words.
        {{CycleOutcome::download_failed, "0.9.0",
          "https://releases.tovi.ai/storage/v1/object/public/releases/tovi-0.9.0.tar.gz: 404"},
         "update check: download failed (0.9.0): "
         "https://releases.tovi.ai/storage/v1/object/public/releases/tovi-0.9.0.tar.gz: 404"},
    };
    for (const Case& c : cases) EXPECT_EQ(cycle_summary(c.report), c.expected);
    const std::string line =
        cycle_summary({CycleOutcome::check_failed, "", std::string(5000, 'x')});
    EXPECT_LT(line.size(), 500u);
    EXPECT_EQ(line.find('\n'), std::string::npos);
}

// A release that the rollout has not reached yet is neither downloaded nor
// announced, and the cycle says why.
TEST(UpdateCycle, HeldBackReleaseIsNotDownloaded) {
    PendingUpdate pending;
    int downloads = 0, events = 0;
    WatcherSteps steps{
        []() -> UpdateResult<std::optional<AvailableUpdate>> {
            AvailableUpdate u;
            u.version = "0.9.0";
            return std::optional<AvailableUpdate>{u};
        },
        [&](const AvailableUpdate&) -> UpdateResult<PackageBytes> {
            ++downloads;
            return PackageBytes{1};
        },
        [&](const ShellUpdateReady&) { ++events; },
        [](const AvailableUpdate&) -> std::optional<std::string> { return "not yet"; },
    };
    const CycleReport report = run_update_cycle_reported(pending, steps);
    EXPECT_EQ(report.outcome, CycleOutcome::held_back);
    EXPECT_EQ(report.version, "0.9.0");
    EXPECT_EQ(report.detail, "not yet");
    EXPECT_EQ(downloads, 0);
    EXPECT_EQ(events, 0);
    EXPECT_FALSE(waiting_version(pending));

    steps.hold_back = [](const AvailableUpdate&) -> std::optional<std::string> { return {}; };
    EXPECT_EQ(run_update_cycle(pending, steps), CycleOutcome::stored);
    EXPECT_EQ(downloads, 1);
}

}  // namespace
}  // namespace tovi::updates
