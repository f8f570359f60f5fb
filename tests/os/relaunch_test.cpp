// The relaunch chain with a bundle laid out in a temporary folder, stand-in
// programs that record how they were started, and the real relaunch() of a
// probe program.

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <fstream>
#include <thread>

#include "os/info_plist.h"
#include "os/process.h"
#include "os/relaunch.h"

#include "support/files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace tovi::os;
using Step = RelaunchOutcome::Step;

using tovi::testing::read_file;
using tovi::testing::TempDir;

namespace {

// A program that writes its arguments, one per line, to NAME.args beside it
// (through a rename, so a reader never sees half of it), then exits with
// `status`.
fs::path recorder(const fs::path& at, int status = 0) {
    // Creates the Contents/MacOS folders when the recorder sits inside a bundle; write_plist
    // relies on this, because Contents must exist before it opens Info.plist.
    fs::create_directories(at.parent_path());
    // $0 is the script's own path, so each recorder writes beside itself; a bool passed as status
    // gives exit 1 for true.
    std::ofstream(at) << "#!/bin/sh\n"
                         "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.tmp\"\n"
                         "mv \"$0.args.tmp\" \"$0.args\"\n"
                         "exit "
                      << status << "\n";
    fs::permissions(at, fs::perms::owner_all);
    return at;
}

// Polls every 20 ms until the .args file appears or the wait runs out. Called after wait_all, an
// absent file means the program never ran.
std::optional<std::string> recorded(const fs::path& program,
                                    std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    fs::path file = program.string() + ".args";
    auto until = std::chrono::steady_clock::now() + wait;
    while (!fs::exists(file) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!fs::exists(file)) return std::nullopt;
    return read_file(file);
}

// While it lives, the programs the chain starts (detached, through a double
// fork) are adopted by this process instead of init, so the test can wait
// until every one of them has ended: only then has each written its record.
class Adopter {
  public:
    // A subreaper adopts orphaned descendants. If prctl fails, wait_all returns false rather than
    // returning before the detached programs have written.
    Adopter() { adopting_ = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }
    // Cleared on destruction, so orphans from later tests are no longer adopted by this process.
    ~Adopter() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
    Adopter(const Adopter&) = delete;
    Adopter& operator=(const Adopter&) = delete;

    // Waits for every child and adopted process to end.
    bool wait_all() const {
        if (!adopting_) return false;
        for (;;) {
            // Each reaped process, whether a child or adopted, means another round; ECHILD means
            // none remain and is the only success, and any other errno counts as failure.
            if (waitpid(-1, nullptr, 0) > 0) continue;
            if (errno == EINTR) continue;
            return errno == ECHILD;
        }
    }

  private:
    bool adopting_ = false;
};

void write_plist(const fs::path& bundle, const std::string& executable) {
    // Only the identifier and CFBundleExecutable are written, the latter naming the program the
    // chain should start.
    std::ofstream(bundle / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>ai.tovi.desktop</string>"
           "<key>CFBundleExecutable</key><string>"
        << executable << "</string></dict></plist>\n";
}

}  // namespace

TEST(RelaunchChain, BundleOpenThenInfoPlistThenExecutable) {
    // The empty argument and the UTF-8 one check that arguments pass through unchanged; args_text
    // is what a recorder writes for them, with the empty one giving a blank line.
    const std::vector<std::string> args{"--dev", "two words", "", "caf\xC3\xA9"};
    const std::string args_text = "--dev\ntwo words\n\ncaf\xC3\xA9\n";
    enum class Open { succeeds, fails, missing };
    enum class Plist { names_other, absent, names_missing_file };
    struct Case {
        const char* what;
        Open open;
        Plist plist;
        Step step;
        const char* started;  // "open", "other", "exe"
    } cases[] = {
        {"open succeeds", Open::succeeds, Plist::names_other, Step::opened_bundle, "open"},
        {"open fails", Open::fails, Plist::names_other, Step::started_bundle_program, "other"},
        {"open missing", Open::missing, Plist::names_other, Step::started_bundle_program, "other"},
        {"no Info.plist", Open::fails, Plist::absent, Step::started_executable, "exe"},
        {"named program missing", Open::fails, Plist::names_missing_file, Step::started_executable,
         "exe"},
    };
    // The expected step follows the chain: open the bundle; if that fails, start the program
    // Info.plist names; if there is none or it is missing, start the executable itself.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::path bundle = dir.path() / "X.app";
        fs::path exe = recorder(bundle / "Contents" / "MacOS" / "exe");
        fs::path other = recorder(bundle / "Contents" / "MacOS" / "other");
        fs::path open = c.open == Open::missing
                            ? dir.path() / "no-open"
                            : recorder(dir.path() / "open", c.open == Open::fails);
        if (c.plist == Plist::names_other) write_plist(bundle, "other");
        if (c.plist == Plist::names_missing_file) write_plist(bundle, "gone");

        Adopter adopter;
        RelaunchOutcome outcome = relaunch_steps(exe, args, open, bundle_executable_name);
        // Every started program has ended before any check, so each record is complete and a
        // missing one stays missing.
        ASSERT_TRUE(adopter.wait_all());
        EXPECT_EQ(outcome.step, c.step);
        std::string started = c.started;
        if (started == "open") {
            EXPECT_EQ(outcome.program, bundle);
            // open is asked for a new instance of the bundle, with the arguments passed after
            // --args.
            EXPECT_EQ(recorded(open), "-n\n" + bundle.string() + "\n--args\n" + args_text);
        } else if (c.open != Open::missing) {
            EXPECT_TRUE(recorded(open));  // it was asked first
        }
        fs::path expected = started == "other" ? other : exe;
        if (started != "open") {
            EXPECT_EQ(outcome.program, expected);
            EXPECT_EQ(recorded(expected), args_text);
        }
        // Nothing else was started: all it started has ended.
        for (const fs::path& p : {exe, other}) {
            // When open succeeded, neither program in the bundle may have run; otherwise only the
            // one expected.
            if (started == "open" || p != expected) {
                EXPECT_FALSE(fs::exists(p.string() + ".args")) << p;
            }
        }
    }
}

TEST(RelaunchChain, OutsideABundleStartsTheExecutableWithoutAskingOpen) {
    TempDir dir;
    fs::path open = recorder(dir.path() / "open");
    // This executable's folder is not a bundle's Contents/MacOS, so the chain goes straight to it.
    fs::path exe = recorder(dir.path() / "tovi" / "tovi");
    Adopter adopter;
    RelaunchOutcome outcome = relaunch_steps(exe, {"--dev"}, open);
    ASSERT_TRUE(adopter.wait_all());
    EXPECT_EQ(outcome.step, Step::started_executable);
    EXPECT_EQ(recorded(exe), "--dev\n");
    EXPECT_FALSE(fs::exists(open.string() + ".args"));
    // With a missing executable, open is still not asked, and the chain reports that nothing
    // started.
    EXPECT_EQ(relaunch_steps(dir.path() / "missing", {}, open).step, Step::nothing_started);
}

TEST(Relaunch, ProcessStartsAgainWithTheSameArgumentsAndExitsZero) {
    TempDir dir;
    fs::path log = dir.path() / "log";
    fs::path probe = dir.path() / "probe";
    // The copy gives the probe a known path, which the log lines must show as the executable.
    fs::copy_file(RELAUNCH_PROBE, probe);
    // The first run logs a line, writes the marker and relaunches; the relaunched run logs again,
    // finds the marker and exits, so the log ends with two lines.
    auto first = run_and_wait(probe, {log.string(), "--dev", "a b"});
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->success());
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string text;
    while (std::chrono::steady_clock::now() < until) {
        text = read_file(log);
        // Two newlines mean both runs have logged.
        if (std::count(text.begin(), text.end(), '\n') >= 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Each line: pid, executable, arguments.
    auto line1 = text.substr(0, text.find('\n'));
    auto line2 = text.substr(text.find('\n') + 1);
    ASSERT_FALSE(line2.empty()) << text;
    // The process IDs differ, which shows a new process rather than the same one replaced in
    // place.
    EXPECT_NE(line1.substr(0, line1.find(' ')), line2.substr(0, line2.find(' ')));
    const std::string rest = " " + probe.string() + " " + log.string() + "|--dev|a b";
    EXPECT_EQ(line1.substr(line1.find(' ')), rest);
    // The second line runs to the end of the log, so it keeps its newline and the first does not.
    EXPECT_EQ(line2.substr(line2.find(' ')), rest + "\n");
}
