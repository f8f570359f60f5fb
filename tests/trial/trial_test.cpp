// The update trial on real folders: what a start decides, the record, the
// install that keeps the previous bundle, the rollback (whole and cut
// short), the bad-release record, and the watchdog (the real tovi-swap)
// over stand-in programs that fail, quit or turn healthy.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "install_fixture.h"
#include "os/process.h"
#include "os/rename_exchange.h"
#include "updates/trial/trial.h"
#include "updates/trial/watchdog.h"

namespace {

using namespace install_test;
using namespace tovi::updates;

// tree() with large contents (the watchdog program) shortened to their size
// and a hash, so that a failure stays readable.
std::map<std::string, std::string> tree(const fs::path& root) {
    auto entries = install_test::tree(root);
    for (auto& [name, entry] : entries)
        if (entry.size() > 256)
            entry = std::to_string(entry.size()) + " bytes, hash " +
                    std::to_string(std::hash<std::string>{}(entry));
    return entries;
}

constexpr const char* kOld = "0.8.0";
constexpr const char* kNew = "0.9.0";

// apps/Tovi holding 0.8.0 with the real watchdog, and packages of 0.9.0
// whose `tovi` is the script a case asks for.
class TrialScene {
  public:
    TrialScene() {
        make_bundle(bundle(), kOld);
        // The previous version's `tovi` says how it was started.
        write_file(bundle() / "tovi", "#!/bin/sh\necho \"$*|${TOVI_UPDATE_TRIAL}\" > '" +
                                          (root.path() / "old-started").string() + "'\n");
        fs::permissions(bundle() / "tovi", fs::perms(0755));
        fs::copy_file(TOVI_SWAP, bundle() / watchdog_program_name);
        old_tree = tree(bundle());
    }
    fs::path apps() const { return root.path() / "apps"; }
    fs::path bundle() const { return apps() / "Tovi"; }
    fs::path trial() const { return trial_folder_for(bundle()); }

    std::vector<std::uint8_t> package(const std::string& program = "#!/bin/sh\nexit 0\n",
                                      const std::string& version = kNew) {
        const fs::path src = root.path() / "src" / "Tovi";
        make_bundle(src, version);
        write_file(src / "tovi", program);
        fs::permissions(src / "tovi", fs::perms(0755));
        new_tree = tree(src);
        auto bytes = tar_package(src, root.path() / "package.tar.gz");
        fs::remove_all(root.path() / "src");
        return bytes;
    }
    AvailableUpdate update(const std::string& version = kNew) const {
        AvailableUpdate u;
        u.bundle_path = bundle();
        u.identifier = "ai.tovi.desktop";
        u.version = version;
        u.current_version = kOld;
        u.target_key = "linux-x86_64-app";
        return u;
    }
    // Installs on trial; the trial folder.
    fs::path install(const std::string& program = "#!/bin/sh\nexit 0\n") {
        auto trial = install_on_trial(update(), package(program));
        EXPECT_TRUE(trial && *trial) << (trial ? "no trial" : trial.error().message);
        return trial && *trial ? **trial : fs::path();
    }
    std::optional<TrialRecord> record() const {
        auto r = read_trial_record(trial());
        return r ? *r : std::nullopt;
    }
    // Runs the watchdog as the relaunch would, until it (or the previous
    // version it became) ends.
    tovi::os::ExitStatus watch(const std::vector<std::string>& args = {"--x", "y z"}) {
        auto status = tovi::os::run_and_wait(watchdog_program(trial()),
                                             watchdog_arguments(trial(), bundle() / "tovi", args));
        EXPECT_TRUE(status) << status.error().message;
        return status ? *status : tovi::os::ExitStatus{};
    }
    std::string old_started() const {
        const fs::path p = root.path() / "old-started";
        return fs::exists(p) ? read_file(p) : "";
    }

    TempDir root;
    std::map<std::string, std::string> old_tree, new_tree;
};

TEST(TrialStep, WhatAStartDoes) {
    auto record = [](TrialState state, int attempts) {
        return TrialRecord{"/apps/Tovi", kOld, kNew, state, attempts};
    };
    using S = TrialState;
    using T = TrialStep;
    struct Case {
        const char* what;
        std::optional<TrialRecord> record;
        std::optional<std::string> bundle_version;
        bool previous_present;
        TrialStep step;
    } cases[] = {
        {"no record", std::nullopt, kNew, true, T::none},
        {"bundle unreadable", record(S::trying, 1), std::nullopt, true, T::none},
        {"swapped, never started", record(S::installing, 0), kNew, true, T::supervise},
        {"first start cut short", record(S::trying, 1), kNew, true, T::supervise},
        {"second start cut short", record(S::trying, 2), kNew, true, T::roll_back},
        {"rollback cut before the exchange", record(S::rolling_back, 1), kNew, true, T::roll_back},
        {"rollback cut after the exchange", record(S::rolling_back, 1), kOld, true,
         T::finish_roll_back},
        {"install cut before the swap", record(S::installing, 0), kOld, true, T::sweep},
        {"new version without a previous one", record(S::trying, 1), kNew, false, T::sweep},
        {"another version installed over it", record(S::trying, 1), "1.0.0", true, T::sweep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(next_trial_step(c.record, c.bundle_version, c.previous_present), c.step);
    }
}

TEST(TrialRecord, ReadsWhatWasWrittenAndRefusesWhatIsNotARecord) {
    TempDir dir;
    auto none = read_trial_record(dir.path());
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    const TrialRecord written{"/apps/Tovi", kOld, kNew, TrialState::rolling_back, 2};
    ASSERT_TRUE(write_trial_record(dir.path(), written));
    auto back = read_trial_record(dir.path());
    ASSERT_TRUE(back && *back);
    EXPECT_EQ((*back)->bundle, written.bundle);
    EXPECT_EQ((*back)->from_version, kOld);
    EXPECT_EQ((*back)->to_version, kNew);
    EXPECT_EQ((*back)->state, TrialState::rolling_back);
    EXPECT_EQ((*back)->attempts, 2);
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename(), "trial.json") << "left beside the record";

    const fs::path file = dir.path() / "trial.json";
    const std::vector<std::string> not_records = {
        "",
        "[]",
        "{\"bundle\":\"/a\"}",
        std::string(100000, ' '),
        R"({"bundle":"/a","from":"1","to":"2","state":"dreaming","attempts":0})",
        R"({"bundle":"/a","from":"1","to":"2","state":"trying","attempts":-1})"};
    for (const std::string& text : not_records) {
        SCOPED_TRACE(text.substr(0, 60));
        write_file(file, text);
        EXPECT_FALSE(read_trial_record(dir.path()));
    }
    fs::remove(file);
    fs::create_symlink("/etc/hostname", file);
    EXPECT_FALSE(read_trial_record(dir.path()));
}

// Another program of the user may put FIFOs where the trial's files live:
// every start looks at them, so none may block it.
TEST(TrialRecord, FifosInPlaceOfTheTrialsFilesHoldNothingUp) {
    TrialScene s;
    fs::create_directories(s.trial());
    for (const fs::path& path :
         {s.trial() / "trial.json", s.trial() / "watch.lock", bad_release_file_for(s.bundle())})
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    EXPECT_FALSE(trial_is_watched(s.trial()));
    auto record = read_trial_record(s.trial());
    ASSERT_FALSE(record);
    EXPECT_NE(record.error().message.find("is a FIFO"), std::string::npos)
        << record.error().message;
    EXPECT_FALSE(bad_release(s.bundle()));
    EXPECT_TRUE(may_offer_release(s.bundle(), kNew));
}

TEST(InstallOnTrial, KeepsThePreviousBundleBesideItUntilTheTrialEnds) {
    TrialScene s;
    const fs::path trial = s.install();
    ASSERT_EQ(trial, s.trial());
    EXPECT_EQ(tree(s.bundle()), s.new_tree);
    EXPECT_EQ(tree(previous_bundle_in(trial)), s.old_tree);
    auto record = s.record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->bundle, s.bundle());
    EXPECT_EQ(record->from_version, kOld);
    EXPECT_EQ(record->to_version, kNew);
    EXPECT_EQ(record->attempts, 0);
    struct stat st {};
    ASSERT_EQ(::stat(trial.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ASSERT_TRUE(end_trial_healthy(trial));
    EXPECT_FALSE(fs::exists(trial));
    EXPECT_EQ(tree(s.bundle()), s.new_tree);
}

TEST(InstallOnTrial, WithoutATrialOrWhenTheInstallFails) {
    {
        SCOPED_TRACE("no watchdog in the bundle: installed as before, nothing kept");
        TrialScene s;
        fs::remove(s.bundle() / watchdog_program_name);
        auto trial = install_on_trial(s.update(), s.package());
        ASSERT_TRUE(trial) << trial.error().message;
        EXPECT_FALSE(*trial);
        EXPECT_EQ(tree(s.bundle()), s.new_tree);
        EXPECT_FALSE(fs::exists(s.trial()));
    }
    {
        SCOPED_TRACE("a package of another version: refused, nothing of the trial left");
        TrialScene s;
        auto trial = install_on_trial(s.update(), s.package("#!/bin/sh\n", "0.9.1"));
        ASSERT_FALSE(trial);
        EXPECT_EQ(tree(s.bundle()), s.old_tree);
        EXPECT_FALSE(fs::exists(s.trial()));
    }
    {
        SCOPED_TRACE("no exchange on this file system: the previous bundle is kept all the same");
        TrialScene s;
        InstallOperations ops = system_install_operations();
        ops.exchange = [](const fs::path&,
                          const fs::path&) -> tovi::Expected<void, std::error_code> {
            return tovi::unexpected(std::error_code(EINVAL, std::system_category()));
        };
        auto trial = install_on_trial(s.update(), s.package(), ops);
        ASSERT_TRUE(trial && *trial);
        EXPECT_EQ(tree(s.bundle()), s.new_tree);
        EXPECT_EQ(tree(previous_bundle_in(**trial)), s.old_tree);
    }
    {
        SCOPED_TRACE("nothing can be moved back: the only copy of the app is left where it says");
        TrialScene s;
        InstallOperations ops = system_install_operations();
        ops.exchange = [](const fs::path&,
                          const fs::path&) -> tovi::Expected<void, std::error_code> {
            return tovi::unexpected(std::error_code(EINVAL, std::system_category()));
        };
        // The bundle moves aside; nothing moves after that.
        int renames = 0;
        ops.rename = [&](const fs::path& from,
                         const fs::path& to) -> tovi::Expected<void, std::error_code> {
            if (renames++ == 0) return tovi::os::rename_path(from, to);
            return tovi::unexpected(std::error_code(EIO, std::system_category()));
        };
        ops.privileged_install = nullptr;
        auto trial = install_on_trial(s.update(), s.package(), ops);
        ASSERT_FALSE(trial);
        const std::string& message = trial.error().message;
        const std::string at = "which was left at ";
        ASSERT_NE(message.find(at), std::string::npos) << message;
        const fs::path parked = message.substr(message.find(at) + at.size());
        EXPECT_EQ(tree(parked), s.old_tree) << message;
    }
}

// A second start of the app while the install moves the bundles must leave
// the trial alone, as it does while the watchdog watches.
TEST(InstallOnTrial, ATrialBeingInstalledIsInTheInstallsHands) {
    TrialScene s;
    InstallOperations ops = system_install_operations();
    const auto exchange = ops.exchange;
    bool held_at_swap = false;
    ops.exchange = [&](const fs::path& from, const fs::path& to) {
        held_at_swap = trial_is_watched(s.trial());
        return exchange(from, to);
    };
    auto trial = install_on_trial(s.update(), s.package(), ops);
    ASSERT_TRUE(trial && *trial);
    EXPECT_TRUE(held_at_swap);
    // Free again for the watchdog the relaunch starts.
    EXPECT_FALSE(trial_is_watched(**trial));
}

TEST(RollBack, PutsThePreviousBundleBackAndRecordsTheRelease) {
    TrialScene s;
    const fs::path trial = s.install();
    ASSERT_TRUE(roll_back_trial(trial, *s.record()));
    EXPECT_EQ(tree(s.bundle()), s.old_tree);
    EXPECT_FALSE(fs::exists(trial));
    EXPECT_EQ(bad_release(s.bundle()), kNew);
    // Only the bundle and the bad-release record are left in its folder,
    // once the failed bundle's removal (a process of its own) is done.
    auto names = [&] {
        std::vector<std::string> found;
        for (auto& e : fs::directory_iterator(s.apps()))
            found.push_back(e.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    };
    const std::vector<std::string> expected{".Tovi.bad-release", "Tovi"};
    EXPECT_TRUE(eventually([&] { return names() == expected; }));
    EXPECT_EQ(names(), expected);
}

TEST(TrialLeftovers, AnOutlivedTrialFolderGoesAtOnceAndACutShortRemovalIsSwept) {
    TrialScene s;
    const fs::path trial = s.install();
    ASSERT_TRUE(end_trial_healthy(trial));
    // Gone from its name at once, whatever is still being removed.
    EXPECT_FALSE(fs::exists(trial));

    // A removal the machine's end cut short: the folder moved aside, full.
    const fs::path cut = s.apps() / ".Tovi.update-trial.removing-Ab3xYz";
    make_bundle(cut / "previous", kOld);
    const fs::path other = s.apps() / ".Tovi.update-trial-mine";
    fs::create_directories(other);
    const fs::path live = s.trial();
    fs::create_directories(live);
    sweep_trial_leftovers(s.bundle());
    EXPECT_TRUE(eventually([&] { return !fs::exists(cut); }));
    // Only what was moved aside: the trial folder itself and look-alikes stay.
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_EQ(tree(s.bundle()), s.new_tree);

    discard_trial_folder(live);
    EXPECT_FALSE(fs::exists(live));
}

TEST(RollBack, ARollbackCutShortIsFinishedNotRepeated) {
    TrialScene s;
    const fs::path trial = s.install();
    // The exchange was done and then the machine died.
    TrialRecord record = *s.record();
    record.state = TrialState::rolling_back;
    ASSERT_TRUE(write_trial_record(trial, record));
    ASSERT_TRUE(tovi::os::rename_exchange(previous_bundle_in(trial), s.bundle()));

    EXPECT_EQ(next_trial_step(s.record(), kOld, true), TrialStep::finish_roll_back);
    // Done again from the start, the rollback must not exchange a second time.
    ASSERT_TRUE(roll_back_trial(trial, record));
    EXPECT_EQ(tree(s.bundle()), s.old_tree);
    EXPECT_EQ(bad_release(s.bundle()), kNew);
    EXPECT_FALSE(fs::exists(trial));
}

TEST(RollBack, AnIncompletePreviousBundleIsNotPutBack) {
    TrialScene s;
    const fs::path trial = s.install();
    fs::remove(previous_bundle_in(trial) / "tovi-bundle.json");
    auto rolled = roll_back_trial(trial, *s.record());
    ASSERT_FALSE(rolled);
    EXPECT_EQ(tree(s.bundle()), s.new_tree);
    EXPECT_FALSE(bad_release(s.bundle()));
}

TEST(BadRelease, NotOfferedAgainUntilALaterOneComes) {
    TrialScene s;
    EXPECT_TRUE(may_offer_release(s.bundle(), kNew));
    ASSERT_TRUE(record_bad_release(s.bundle(), kNew));
    struct Case {
        const char* offered;
        bool offered_ok;
        bool record_stays;
    } cases[] = {
        {"0.9.0", false, true},
        {"v0.9.0", false, true},
        {"0.8.5", true, true},  // older than the bad one: offered, the record stays
        {"0.9.0+build.2", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered);
        EXPECT_EQ(may_offer_release(s.bundle(), c.offered), c.offered_ok);
        EXPECT_EQ(bad_release(s.bundle()).has_value(), c.record_stays);
    }
}

TEST(Watchdog, AFailingNewVersionGivesWayToThePreviousOne) {
    const std::pair<const char*, std::string> programs[] = {
        {"non-zero status", "#!/bin/sh\nexit 101\n"},
        {"killed by a signal", "#!/bin/sh\nkill -SEGV $$\n"},
        {"cannot be executed", std::string("\x7f"
                                           "ELF garbage",
                                           12)},
    };
    for (const auto& [what, program] : programs) {
        SCOPED_TRACE(what);
        TrialScene s;
        s.install(program);
        const auto status = s.watch();
        // The watchdog became the previous version, with the same arguments
        // and not on trial.
        EXPECT_TRUE(status.success());
        EXPECT_EQ(s.old_started(), "--x y z|\n");
        EXPECT_EQ(tree(s.bundle()), s.old_tree);
        EXPECT_EQ(bad_release(s.bundle()), kNew);
        EXPECT_FALSE(fs::exists(s.trial()));
    }
}

TEST(Watchdog, AHealthyNewVersionStays) {
    TrialScene s;
    // Turns healthy as the program does: removes the record, goes on running.
    s.install("#!/bin/sh\nrm \"$TOVI_UPDATE_TRIAL/trial.json\"\nsleep 1\n");
    EXPECT_TRUE(s.watch().success());
    EXPECT_EQ(s.old_started(), "");
    EXPECT_EQ(tree(s.bundle()), s.new_tree);
    EXPECT_FALSE(bad_release(s.bundle()));
}

TEST(Watchdog, QuittingAtOnceIsNoVerdictAndTheLastStartRollsBack) {
    TrialScene s;
    s.install("#!/bin/sh\nexit 0\n");
    EXPECT_TRUE(s.watch().success());
    auto record = s.record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->state, TrialState::trying);
    EXPECT_EQ(record->attempts, 1);
    EXPECT_EQ(tree(s.bundle()), s.new_tree);

    // The next start is the last one the new version gets.
    EXPECT_TRUE(s.watch().success());
    EXPECT_EQ(s.record()->attempts, 2);
    EXPECT_EQ(next_trial_step(s.record(), kNew, true), TrialStep::roll_back);
    // A watchdog started after that rolls back without starting it again.
    EXPECT_TRUE(s.watch({"again"}).success());
    EXPECT_EQ(s.old_started(), "again|\n");
    EXPECT_EQ(tree(s.bundle()), s.old_tree);
}

// The watchdog's deadline, shortened for one test through the variable the
// watchdog reads (it inherits this process's environment).
struct ShortDeadline : ScopedEnv {
    explicit ShortDeadline(const char* seconds) : ScopedEnv(trial_deadline_variable, seconds) {}
};

TEST(Watchdog, ANewVersionNotHealthyByTheDeadlineIsEndedAndRolledBack) {
    struct Case {
        const char* what;
        std::string program;  // after it has written its pid to $1
    } cases[] = {
        {"sleeps for ever, deaf to SIGTERM", "trap '' TERM\nexec sleep 100000\n"},
        {"spins", "while :; do :; done\n"},
        // The app quits with 0 on SIGTERM: after the deadline that is no
        // quit of the user's.
        {"hangs, then quits with 0 when told to",
         "trap 'exit 0' TERM\nwhile :; do sleep 0.05; done\n"},
    };
    ShortDeadline deadline("1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TrialScene s;
        const fs::path pid_file = s.root.path() / "new-pid";
        s.install("#!/bin/sh\necho $$ > '" + pid_file.string() + "'\n" + c.program);
        EXPECT_TRUE(s.watch().success());
        EXPECT_EQ(s.old_started(), "--x y z|\n");
        EXPECT_EQ(tree(s.bundle()), s.old_tree);
        EXPECT_EQ(bad_release(s.bundle()), kNew);
        EXPECT_FALSE(fs::exists(s.trial()));
        // The new version is gone, not left running beside the previous one.
        ASSERT_TRUE(fs::exists(pid_file));
        const pid_t pid = std::stoi(read_file(pid_file));
        EXPECT_NE(::kill(pid, 0), 0);
    }
}

TEST(Watchdog, QuittingBeforeTheDeadlineIsStillNoVerdict) {
    ShortDeadline deadline("2");
    TrialScene s;
    s.install("#!/bin/sh\nexit 0\n");
    EXPECT_TRUE(s.watch().success());
    ASSERT_TRUE(s.record());
    EXPECT_EQ(s.record()->state, TrialState::trying);
    EXPECT_EQ(tree(s.bundle()), s.new_tree);
    EXPECT_EQ(s.old_started(), "");
    EXPECT_FALSE(bad_release(s.bundle()));
}

TEST(Watchdog, TheDeadlineVariableTakesWholeSecondsOnly) {
    const std::pair<const char*, std::chrono::seconds> cases[] = {
        {"30", std::chrono::seconds(30)},
        {"1", std::chrono::seconds(1)},
        {"", trial_deadline},
        {"0", trial_deadline},
        {"-5", trial_deadline},
        {"1.5", trial_deadline},
        {"20s", trial_deadline},
        {"86401", trial_deadline},
        {"99999999999999999999999", trial_deadline},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        ShortDeadline set(text);
        EXPECT_EQ(trial_deadline_in_effect(), expected);
    }
    EXPECT_EQ(trial_deadline_in_effect(), trial_deadline);
}

TEST(Watchdog, ASecondLaunchDuringAWatchedTrialIsNotCounted) {
    TrialScene s;
    const fs::path second = s.root.path() / "second";
    const fs::path go = s.root.path() / "go";
    // On trial it runs until the test says, then turns healthy; started
    // plainly (as the second launch of the app) it only leaves a mark.
    s.install(
        "#!/bin/sh\nif [ -n \"$TOVI_UPDATE_TRIAL\" ]; then while [ ! -e '" + go.string() +
        "' ]; do sleep 0.05; done; rm \"$TOVI_UPDATE_TRIAL/trial.json\"; else echo second > '" +
        second.string() + "'; fi\n");
    std::thread first([&] { EXPECT_TRUE(s.watch().success()); });
    // Lets the trial end and waits for it, also when a check below fails.
    struct Release {
        const fs::path& go;
        std::thread& first;
        void operator()() {
            write_file(go, "");
            if (first.joinable()) first.join();
        }
        ~Release() { (*this)(); }
    } release{go, first};
    for (int i = 0; i < 200 && !(s.record() && s.record()->attempts == 1); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(trial_is_watched(s.trial()));
    // The second launch's path to the watchdog: started, not counted.
    EXPECT_TRUE(s.watch().success());
    EXPECT_TRUE(fs::exists(second));
    ASSERT_TRUE(s.record());
    EXPECT_EQ(s.record()->attempts, 1);
    release();
    EXPECT_FALSE(s.record());
    EXPECT_EQ(tree(s.bundle()), s.new_tree);
}

}  // namespace
