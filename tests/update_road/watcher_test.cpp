/*
 * Tests the update cycle and the watcher thread with scripted steps instead of network transfers.
 * Script hands out one queued check answer per cycle, records each download and announcement, and
 * notes the pending slot's version at each announcement, so a test can see that the package was
 * stored before the event went out. SlotTable drives run_update_cycle through combinations of slot
 * content, check answer and download result, then checks the returned CycleOutcome, the steps that
 * were called and the slot afterwards. The watcher tests run on real threads: the first cycle
 * starts at once, cycles never overlap, destruction does not wait out the period, and the observer
 * hears every outcome even when a check or the observer throws.
 */
#include "updates/watcher/watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovi::updates {
namespace {

// current_version is fixed at 0.8.0; only version varies between tests.
AvailableUpdate release(std::string version) {
    AvailableUpdate u;
    u.version = std::move(version);
    u.current_version = "0.8.0";
    return u;
}

PackageBytes bytes(std::string_view s) {
    return PackageBytes(s.begin(), s.end());
}

// What one cycle's check answers.
struct CheckAnswer {
    // version is read only when kind is found.
    enum Kind { failure, nothing, found } kind;
    std::string version;
};

// Steps that answer from a script and record what the cycle asked for.
struct Script {
    // Answers are consumed front first, one per cycle, so the queue must hold at least as many
    // answers as cycles are run.
    std::deque<CheckAnswer> checks;
    bool download_fails = false;
    std::vector<std::string> downloads;
    std::vector<std::string> events;
    // Slot content seen at each emit, to prove store-then-emit.
    std::vector<std::optional<std::string>> slot_at_emit;
    // Must be set before any announcement, because emit reads the slot through it.
    PendingUpdate* pending = nullptr;

    WatcherSteps steps() {
        return WatcherSteps{
            [this]() -> UpdateResult<std::optional<AvailableUpdate>> {
                CheckAnswer a = checks.front();
                checks.pop_front();
                if (a.kind == CheckAnswer::failure) return update_error("unreachable");
                if (a.kind == CheckAnswer::nothing) return std::optional<AvailableUpdate>{};
                return std::optional<AvailableUpdate>{release(a.version)};
            },
            [this](const AvailableUpdate& u) -> UpdateResult<PackageBytes> {
                downloads.push_back(u.version);
                // The error text matches that of a failed verification, so a failing download
                // looks like a refused package.
                if (download_fails) return update_error("The signature verification failed");
                return bytes("package " + u.version);
            },
            [this](const ShellUpdateReady& e) {
                events.push_back(e.version);
                // Records the slot's version at the moment of the announcement.
                slot_at_emit.push_back(waiting_version(*pending));
            },
        };
    }
};

TEST(UpdateCycle, SlotTable) {
    struct Row {
        const char* name;
        std::optional<std::string> before;
        CheckAnswer check;
        bool download_fails;
        std::vector<std::string> downloads;
        std::vector<std::string> events;
        std::optional<std::string> after;
        CycleOutcome outcome;
    };
    using CA = CheckAnswer;
    using O = CycleOutcome;
    const Row rows[] = {
        {"empty, nothing newer", {}, {CA::nothing, ""}, false, {}, {}, {}, O::no_update},
        {"empty, check fails", {}, {CA::failure, ""}, false, {}, {}, {}, O::check_failed},
        {"empty, newer R",
         {},
         {CA::found, "0.9.0"},
         false,
         {"0.9.0"},
         {"0.9.0"},
         "0.9.0",
         O::stored},
        {"empty, R fails to verify",
         {},
         {CA::found, "0.9.0"},
         true,
         {"0.9.0"},
         {},
         {},
         O::download_failed},
        {"R waits, R again",
         "0.9.0",
         {CA::found, "0.9.0"},
         false,
         {},
         {"0.9.0"},
         "0.9.0",
         O::announced_waiting},
        {"R waits, S found",
         "0.9.0",
         {CA::found, "0.9.1"},
         false,
         {"0.9.1"},
         {"0.9.1"},
         "0.9.1",
         O::stored},
        {"R waits, S fails",
         "0.9.0",
         {CA::found, "0.9.1"},
         true,
         {"0.9.1"},
         {},
         "0.9.0",
         O::download_failed},
        {"R waits, nothing newer",
         "0.9.0",
         {CA::nothing, ""},
         false,
         {},
         {},
         "0.9.0",
         O::no_update},
        {"R waits, check fails",
         "0.9.0",
         {CA::failure, ""},
         false,
         {},
         {},
         "0.9.0",
         O::check_failed},
        // Same version means the same text, byte for byte.
        {"R waits, R with build",
         "0.9.0",
         {CA::found, "0.9.0+1"},
         false,
         {"0.9.0+1"},
         {"0.9.0+1"},
         "0.9.0+1",
         O::stored},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PendingUpdate pending;
        // A stored slot holds the bytes "earlier", which later tell a repeated announcement apart
        // from a fresh store.
        if (row.before) pending.store(release(*row.before), bytes("earlier"));
        Script s;
        s.pending = &pending;
        s.checks = {row.check};
        s.download_fails = row.download_fails;
        EXPECT_EQ(run_update_cycle(pending, s.steps()), row.outcome);
        EXPECT_EQ(s.downloads, row.downloads);
        EXPECT_EQ(s.events, row.events);
        EXPECT_EQ(waiting_version(pending), row.after);
        // Every announcement must already see the slot's final version, which proves the package
        // was stored before the event was emitted.
        for (const auto& seen : s.slot_at_emit) EXPECT_EQ(seen, row.after);
        // Only when the same version was waiting before and after, as in "R waits, R again", must
        // the old bytes remain. "R with build" differs in text, so it is stored anew.
        if (row.after && row.before == row.after) {
            // A repeated announcement leaves the stored bytes alone.
            auto taken = pending.take();
            EXPECT_EQ(taken->package, bytes("earlier"));
        }
    }
}

// Both cycles find the same version. Taking the slot between them leaves nothing waiting, so the
// second cycle downloads and announces again.
TEST(UpdateCycle, EmptiedSlotIsFilledAgainByTheNextCycle) {
    PendingUpdate pending;
    Script s;
    s.pending = &pending;
    s.checks = {{CheckAnswer::found, "0.9.0"}, {CheckAnswer::found, "0.9.0"}};
    run_update_cycle(pending, s.steps());
    ASSERT_TRUE(pending.take().has_value());  // what a failed install_update does
    run_update_cycle(pending, s.steps());
    EXPECT_EQ(s.downloads, (std::vector<std::string>{"0.9.0", "0.9.0"}));
    EXPECT_EQ(s.events, (std::vector<std::string>{"0.9.0", "0.9.0"}));
    EXPECT_EQ(waiting_version(pending), "0.9.0");
}

TEST(UpdateWatcher, FirstCycleAtOnceThenEveryPeriodAndStopsPromptly) {
    PendingUpdate pending;
    std::mutex m;
    std::condition_variable cv;
    int checks = 0;
    std::atomic<int> running{0}, overlap{0};
    WatcherSteps steps{
        [&]() -> UpdateResult<std::optional<AvailableUpdate>> {
            // running counts checks in progress. A second check starting while one runs would see
            // a nonzero value and bump overlap. The 5 ms sleep widens that window.
            if (running.fetch_add(1) != 0) overlap++;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            running.fetch_sub(1);
            std::lock_guard lock(m);
            ++checks;
            cv.notify_all();
            return std::optional<AvailableUpdate>{};
        },
        [](const AvailableUpdate&) -> UpdateResult<PackageBytes> { return PackageBytes{}; },
        [](const ShellUpdateReady&) {},
    };
    {
        UpdateWatcher watcher(pending, steps, std::chrono::milliseconds(20));
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return checks >= 3; }));
    }
    EXPECT_EQ(overlap.load(), 0);

    // A long period: only the first cycle runs, and destruction does not
    // wait the period out.
    {
        std::lock_guard lock(m);
        checks = 0;
    }
    const auto started = std::chrono::steady_clock::now();
    {
        // With a six-hour period only the immediate first cycle can run before the block ends. The
        // one-minute bound shows that the destructor did not wait for the period.
        UpdateWatcher watcher(pending, steps, std::chrono::hours(6));
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return checks >= 1; }));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(1));
    EXPECT_EQ(checks, 1);
}

// Tests wait for the end of a cycle through this observer (the program's
// watcher log); it hears every cycle, a throwing one too, and its own
// exceptions do not stop the watcher.
TEST(UpdateWatcher, TellsTheObserverHowEachCycleEnded) {
    PendingUpdate pending;
    std::mutex m;
    std::condition_variable cv;
    std::vector<CycleOutcome> seen;
    int checks = 0;
    WatcherSteps steps{
        [&]() -> UpdateResult<std::optional<AvailableUpdate>> {
            // Even counts throw and odd ones find nothing, so the outcomes alternate threw,
            // no_update, starting with threw.
            if (checks++ % 2 == 0) throw std::runtime_error("lost");
            return std::optional<AvailableUpdate>{};
        },
        [](const AvailableUpdate&) -> UpdateResult<PackageBytes> { return PackageBytes{}; },
        [](const ShellUpdateReady&) {},
    };
    {
        UpdateWatcher watcher(pending, steps, std::chrono::milliseconds(1),
                              [&](const CycleReport& r) {
                                  std::lock_guard lock(m);
                                  seen.push_back(r.outcome);
                                  cv.notify_all();
                                  // Throws after recording the outcome. Waiting for four reports
                                  // then shows that an observer's exception does not stop later
                                  // cycles.
                                  throw std::runtime_error("the observer fails too");
                              });
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= 4; }));
    }
    EXPECT_EQ(std::vector<CycleOutcome>(seen.begin(), seen.begin() + 4),
              (std::vector<CycleOutcome>{CycleOutcome::threw, CycleOutcome::no_update,
                                         CycleOutcome::threw, CycleOutcome::no_update}));
    EXPECT_STREQ(describe(CycleOutcome::download_failed), "download failed");
}

TEST(ShellUpdateReady, SerialisesToOneMember) {
    // The version goes in as it is, with pre-release and build parts kept.
    EXPECT_EQ(to_json(ShellUpdateReady{"0.9.0"}), R"({"version":"0.9.0"})");
    EXPECT_EQ(to_json(ShellUpdateReady{"1.0.0-rc.1+b.7"}), R"({"version":"1.0.0-rc.1+b.7"})");
    EXPECT_EQ(update_ready_event, "shell-update-ready");
}

}  // namespace
}  // namespace tovi::updates
