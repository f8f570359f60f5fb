// open_externally with a stand-in xdg-open first on PATH. The stand-in
// records how it was started and then waits until the test lets it go, as
// xdg-open does when it runs a browser in the foreground.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "opener/opener.h"
#include "os/library_settings.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tovi::opener {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls `ready` until it holds or the deadline passes.
template <class Ready>
bool wait_for(Ready ready, std::chrono::seconds deadline = 20s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return ready();
}

// The state letter of /proc/PID/stat ('Z' for a zombie), or nothing once
// the process is gone.
std::optional<char> process_state(pid_t pid) {
    std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
    return stat[close + 2];
}

class Opener : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        saved_path_ = path ? path : "";
        const fs::path fake = tmp_.path() / "xdg-open";
        testing::write_file(
            fake,
            "#!/bin/sh\n"
            "PATH=/usr/bin:/bin\n"
            "dir=$(dirname \"$0\")\n"
            "printf '%s\\n' \"$#\" \"$1\" > \"$dir/args\"\n"
            "for fd in /proc/$$/fd/*; do readlink \"$fd\"; done > \"$dir/fds\"\n"
            "env > \"$dir/env\"\n"
            "echo $$ > \"$dir/pid.tmp\" && mv \"$dir/pid.tmp\" \"$dir/pid\"\n"
            "n=0\n"
            "while [ ! -e \"$dir/release\" ] && [ $n -lt 1500 ]; do sleep 0.02; n=$((n+1)); done\n"
            "exit 3\n");
        fs::permissions(fake, fs::perms::owner_all);
        setenv("PATH", tmp_.path().c_str(), 1);
    }
    void TearDown() override {
        testing::write_file(tmp_.path() / "release", "");
        setenv("PATH", saved_path_.c_str(), 1);
    }

    pid_t started_pid() {
        EXPECT_TRUE(wait_for([&] { return fs::exists(tmp_.path() / "pid"); }))
            << "the opener never started";
        return static_cast<pid_t>(std::stol("0" + testing::read_file(tmp_.path() / "pid")));
    }

    testing::TempDir tmp_;
    std::string saved_path_;
};

TEST_F(Opener, ReturnsWhileTheOpenerRunsAndReapsItWhenItEnds) {
    const std::string url = "https://example.com/a%20b?x=1&y=2#top";
    ASSERT_TRUE(open_externally(url));
    // Back here while the stand-in still waits to be let go.
    const pid_t pid = started_pid();
    ASSERT_GT(pid, 0);
    auto state = process_state(pid);
    ASSERT_TRUE(state);
    EXPECT_NE(*state, 'Z');
    EXPECT_FALSE(fs::exists(tmp_.path() / "release"));
    EXPECT_EQ(testing::read_file(tmp_.path() / "args"), "1\n" + url + "\n");

    testing::write_file(tmp_.path() / "release", "");
    // Once it ends (with a failure status nobody reads) it is reaped, not
    // left as a zombie of ours.
    EXPECT_TRUE(wait_for([&] { return !process_state(pid); }))
        << "the ended opener stays behind in state " << process_state(pid).value_or('?');
}

TEST_F(Opener, StartsWithNullStreamsAndNoneOfOurDescriptors) {
    int leak[2];
    ASSERT_EQ(::pipe(leak), 0);  // without close-on-exec, as a library might leave one
    ASSERT_TRUE(open_externally("mailto:someone@example.com"));
    started_pid();
    const std::string leaked = "pipe:[" + std::to_string([&] {
                                   struct stat st {};
                                   ::fstat(leak[0], &st);
                                   return st.st_ino;
                               }()) +
                               "]";
    ::close(leak[0]);
    ::close(leak[1]);
    std::ifstream fds(tmp_.path() / "fds");
    std::string line;
    int null_streams = 0;
    while (std::getline(fds, line)) {
        EXPECT_NE(line, leaked) << "the opener inherited our pipe";
        if (line == "/dev/null") ++null_streams;
    }
    EXPECT_GE(null_streams, 3) << testing::read_file(tmp_.path() / "fds");
}

// The shell's choice of renderer and GL is made for its own libraries; the
// browser a link opens in chooses for itself.
TEST_F(Opener, StartsWithTheEnvironmentTheShellWasGiven) {
    ::unsetenv("TOVI_TEST_OWN_RENDERER");
    ASSERT_TRUE(os::set_for_own_libraries("TOVI_TEST_OWN_RENDERER", "1"));
    ::setenv("TOVI_TEST_USERS_OWN", "kept", 1);
    ASSERT_TRUE(open_externally("https://example.com/"));
    started_pid();
    const std::string env = testing::read_file(tmp_.path() / "env");
    EXPECT_EQ(env.find("TOVI_TEST_OWN_RENDERER"), std::string::npos) << env;
    EXPECT_NE(env.find("TOVI_TEST_USERS_OWN=kept\n"), std::string::npos) << env;
}

TEST_F(Opener, MissingOpenerIsAnError) {
    fs::remove(tmp_.path() / "xdg-open");
    auto opened = open_externally("https://example.com/");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, "xdg-open is not on PATH");
}

}  // namespace
}  // namespace tovi::opener
