/*
 * Runs the process helpers against real programs on Linux: the PATH search, waiting with exit
 * statuses and signals, output capture, standard streams bound to the null device, detached
 * starts, and the running executable's path through /proc. Small /bin/sh scripts written into
 * temporary folders report what each started program saw. A detached script writes its record
 * through a rename, and the test polls for it, so it never reads half a record.
 */
#include "os/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace tovi::os;

using tovi::testing::read_file;
using tovi::testing::TempDir;

namespace {

fs::path write_script(const fs::path& where, const std::string& body) {
    std::ofstream(where) << "#!/bin/sh\n" << body;
    fs::permissions(where, fs::perms::owner_all);
    return where;
}

}  // namespace

TEST(FindProgram, SearchesPathInOrderAndSkipsNonExecutables) {
    TempDir a, b;
    std::ofstream(a.path() / "tool") << "not executable";
    write_script(b.path() / "tool", "exit 0\n");
    // PATH is restored before any assertion runs, so a failing ASSERT cannot leave later tests
    // searching the temporary folders.
    const char* old = std::getenv("PATH");
    std::string saved = old ? old : "";
    setenv("PATH", (a.path().string() + ":" + b.path().string()).c_str(), 1);
    auto found = find_program("tool");
    auto missing = find_program("no-such-tool-here");
    setenv("PATH", saved.c_str(), 1);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, b.path() / "tool");
    EXPECT_FALSE(missing);
    EXPECT_EQ(find_program("/bin/sh"), fs::path("/bin/sh"));
    // An absolute path skips the search but must still be executable; a/tool is a plain file, so
    // nothing is found.
    EXPECT_FALSE(find_program((a.path() / "tool").string()));
}

TEST(RunAndWait, ReportsExitCodesSignalsAndStartFailures) {
    auto ok = run_and_wait("/bin/sh", {"-c", "exit 0"});
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->success());
    auto three = run_and_wait("/bin/sh", {"-c", "exit 3"});
    ASSERT_TRUE(three);
    EXPECT_EQ(three->code, 3);
    EXPECT_FALSE(three->success());
    auto killed = run_and_wait("/bin/sh", {"-c", "kill -9 $$"});
    ASSERT_TRUE(killed);
    EXPECT_FALSE(killed->exited);
    // A process ended by a signal reports exited as false and carries the signal number, here 9,
    // in code.
    EXPECT_EQ(killed->code, 9);
    EXPECT_FALSE(run_and_wait("/no/such/program", {}));
    EXPECT_FALSE(run_and_wait("no-such-program-on-path", {}));
}

TEST(RunAndWait, StandardStreamsAreTheNullDevice) {
    // stdin reads EOF at once; stdout/stderr are /dev/null, not our streams.
    auto r = run_and_capture("/bin/sh",
                             {"-c", "cat; readlink /proc/self/fd/0; readlink /proc/self/fd/2"});
    ASSERT_TRUE(r);
    // cat sees EOF at once. readlink runs as its own process, so /proc/self shows the fd 0 and fd
    // 2 it inherited, while its fd 1 is the capture pipe.
    EXPECT_EQ(r->output, "/dev/null\n/dev/null\n");
    // $$ is the shell itself, whose fd 1 is the capture; the answer is sent to stderr, which is
    // /dev/null, so nothing is captured.
    auto w = run_and_capture("/bin/sh", {"-c", "readlink /proc/$$/fd/1 >&2"});
    ASSERT_TRUE(w);
    EXPECT_EQ(w->output, "");
}

TEST(RunAndCapture, CollectsStdoutAndPassesArgumentsVerbatim) {
    std::string odd = "two words 'quoted' \"dq\" $HOME \\ \xff";
    // printf repeats its format for each argument, so the trailing empty argument adds a lone "|".
    auto r = run_and_capture("/usr/bin/printf", {"%s|", "a", odd, ""});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->status.success());
    EXPECT_EQ(r->output, "a|" + odd + "||");
    // This exceeds a usual pipe buffer, so the output only arrives whole if the pipe is drained
    // while the child is still writing.
    auto big = run_and_capture("/bin/sh", {"-c", "head -c 300000 /dev/zero"});
    ASSERT_TRUE(big);
    EXPECT_EQ(big->output.size(), 300000u);
}

TEST(SpawnDetached, StartsWithoutWaitingAndLeavesNoZombie) {
    TempDir dir;
    auto script = write_script(dir.path() / "record",
                               "sleep 0.2\necho \"$PPID $*\" > \"$0.out.tmp\"\n"
                               "mv \"$0.out.tmp\" \"$0.out\"\n");
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(spawn_detached(script, {"x", "y z"}));
    // The script sleeps 0.2 s before writing, so a quicker return shows the call did not wait for
    // it.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
    // No child of ours remains to be reaped (the middle child was reaped).
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // Polls at most 100 times 50 ms, five seconds in all.
    for (int i = 0; i < 100 && !fs::exists(dir.path() / "record.out"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string out = read_file(dir.path() / "record.out");
    ASSERT_FALSE(out.empty());
    // Adopted by another process, not a child of ours.
    EXPECT_NE(out.substr(0, out.find(' ')), std::to_string(getpid()));
    EXPECT_EQ(out.substr(out.find(' ') + 1), "x y z\n");
}

TEST(SpawnDetached, ReportsAProgramThatCannotStart) {
    TempDir dir;
    std::ofstream(dir.path() / "plain") << "data";
    // The ofstream left this file without execute permission, so the call itself must report that
    // the program cannot start.
    EXPECT_FALSE(spawn_detached(dir.path() / "plain", {}));
    EXPECT_FALSE(spawn_detached("/no/such/program", {}));
}

TEST(CurrentExe, IsThisTestProgram) {
    auto exe = current_exe();
    ASSERT_TRUE(exe);
    EXPECT_EQ(exe->filename(), "tovi_os_tests");
    EXPECT_TRUE(fs::equivalent(*exe, "/proc/self/exe"));
}
