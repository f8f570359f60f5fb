// Removing working folders as their owner, in this process and in a process
// of its own. Root may remove anything whatever the modes say, so the
// removals run as user nobody when the tests run as root.

#include "os/remove_tree.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "install_fixture.h"
#include "os/durable.h"
#include "updates/install/install.h"

using namespace install_test;

namespace {

constexpr uid_t kNobody = 65534;

// Runs `removal` in a child process as user nobody (as ourselves when we
// are not root), its standard error appended to `errors`. Returns what it
// returned: empty for success, else the error text.
std::string as_nobody(const std::function<std::string()>& removal, const fs::path& errors) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "pipe failed";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
        if (err >= 0) ::dup2(err, STDERR_FILENO);
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
             ::setresuid(kNobody, kNobody, kNobody) != 0))
            _exit(3);
        std::string result = removal();
        (void)!::write(pipe_fds[1], result.data(), result.size());
        _exit(0);
    }
    ::close(pipe_fds[1]);
    std::string result;
    char buf[512];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0)
        result.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed";
    return result;
}

void chown_tree(const fs::path& root, uid_t uid) {
    ASSERT_EQ(::lchown(root.c_str(), uid, uid), 0);
    for (auto& e : fs::recursive_directory_iterator(root))
        ASSERT_EQ(::lchown(e.path().c_str(), uid, uid), 0) << e.path();
}

bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

TEST(RemoveTree, AsTheOwnerEvenThroughReadOnlyFoldersOrSaysWhatRemained) {
    struct Case {
        const char* what;
        // Fills `top` (owned by the remover when this runs) and may add
        // what belongs to someone else afterwards.
        std::function<void(const fs::path& top, const fs::path& outside)> make;
        std::function<void(const fs::path& top)> after_chown;
        bool needs_another_user;
        std::string remains;  // relative to `top`; empty: everything goes
    } cases[] = {
        {"read-only and unreadable folders",
         [](const fs::path& top, const fs::path&) {
             write_file(top / "ro" / "inner" / "file", "x");
             write_file(top / "ro" / "file", "y");
             write_file(top / "sealed" / "deeper" / "file", "z");
             write_file(top / "no-access-file", "w");
         },
         [](const fs::path& top) {
             fs::permissions(top / "ro" / "inner", fs::perms(0555));
             fs::permissions(top / "ro", fs::perms(0555));
             fs::permissions(top / "sealed" / "deeper", fs::perms(0));
             fs::permissions(top / "sealed", fs::perms(0));
             fs::permissions(top / "no-access-file", fs::perms(0));
             fs::permissions(top, fs::perms(0500));
         },
         false, ""},
        {"links are removed, never followed",
         [](const fs::path& top, const fs::path& outside) {
             write_file(outside / "kept", "outside");
             fs::create_directories(top / "sub");
             fs::create_directory_symlink(outside, top / "sub" / "to-outside");
             fs::create_symlink(outside / "kept", top / "to-file");
             fs::create_symlink(top / "missing", top / "dangling");
         },
         [](const fs::path& top) { fs::permissions(top / "sub", fs::perms(0555)); }, false, ""},
        {"a file in another user's folder",
         [](const fs::path& top, const fs::path&) { write_file(top / "mine" / "file", "x"); },
         [](const fs::path& top) { write_file(top / "theirs" / "file", "root's"); }, true,
         "theirs/file"},
    };
    for (bool detached : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (detached ? ", detached" : ", in this process"));
            if (c.needs_another_user && ::geteuid() != 0) continue;  // nobody else to be
            TempDir base;
            fs::permissions(base.path(), fs::perms(0755));
            fs::path parent = base.path() / "work", top = parent / "tovi-unpack-test",
                     outside = base.path() / "outside", errors = base.path() / "errors";
            fs::create_directories(top);
            fs::create_directories(outside);
            c.make(top, outside);
            if (::geteuid() == 0) {
                chown_tree(parent, kNobody);
                chown_tree(outside, kNobody);
            }
            c.after_chown(top);
            auto outside_before = tree(outside);

            std::string result = as_nobody(
                [&] {
                    auto removed =
                        detached ? tovi::os::remove_tree_detached(top) : tovi::os::remove_tree(top);
                    return removed ? std::string() : removed.error();
                },
                errors);

            if (c.remains.empty()) {
                EXPECT_EQ(result, "");
                EXPECT_TRUE(detached ? eventually([&] { return !exists_no_follow(top); })
                                     : !exists_no_follow(top));
                EXPECT_EQ(read_file(errors), "");
            } else if (detached) {
                // The removal says so on standard error, naming the folder.
                EXPECT_EQ(result, "");
                EXPECT_TRUE(eventually([&] { return !read_file(errors).empty(); }));
                EXPECT_EQ(read_file(errors), "could not remove " + top.string() + "\n");
            } else {
                EXPECT_EQ(result, "could not remove " + top.string() + " (" +
                                      (top / c.remains).string() + ": Permission denied)");
            }
            if (!c.remains.empty()) {
                EXPECT_TRUE(exists_no_follow(top / c.remains));
                EXPECT_FALSE(exists_no_follow(top / "mine"));  // what could go went
            }
            EXPECT_EQ(tree(outside), outside_before);
        }
    }
}

TEST(RemoveTree, AMissingPathIsAlreadyRemoved) {
    TempDir base;
    EXPECT_TRUE(tovi::os::remove_tree(base.path() / "missing"));
}

TEST(Durable, SyncTreeSyncsWhatIsOursAndNothingElse) {
    // Links are not followed (a dangling one is no error) and a pipe is not
    // opened for writing (which would wait for a reader).
    TempDir base;
    fs::path root = base.path() / "bundle";
    write_file(root / "lib" / "data", "x");
    fs::create_symlink(base.path() / "missing", root / "dangling");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);
    EXPECT_TRUE(tovi::os::sync_tree(root));
    EXPECT_TRUE(tovi::os::sync_path(root / "lib"));
    EXPECT_TRUE(tovi::os::sync_file_system(root));

    auto missing = tovi::os::sync_tree(base.path() / "gone");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), (base.path() / "gone").string() + ": No such file or directory");
}

namespace {

// Names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A bundle-like tree with a folder its owner may not write or enter.
void make_leftover(const fs::path& at) {
    make_bundle(at, "0.9.0");
    write_file(at / "locked" / "inside", "x");
    fs::permissions(at / "locked", fs::perms(0500));
}

}  // namespace

TEST(RemoveTreeAside, FreesThePathAtOnceAndRemovesInAProcessOfItsOwn) {
    TempDir base;
    const fs::path top = base.path() / ".Tovi.update-trial";
    make_leftover(top / "previous");
    bool freed_at_once = false;
    const int left = reap_what_is_left([&] {
        auto removed = tovi::os::remove_tree_aside(top);
        EXPECT_TRUE(removed) << removed.error();
        freed_at_once = !exists_no_follow(top);
    });
    EXPECT_TRUE(freed_at_once);
    // The removal outlived the call: a process this one adopted.
    EXPECT_GE(left, 1);
    EXPECT_EQ(names_in(base.path()), std::vector<std::string>{});
    EXPECT_TRUE(tovi::os::remove_tree_aside(base.path() / "missing"));
}

TEST(SweepInstallLeftovers, RemovesUnpackFoldersThatNoInstallHolds) {
    TempDir base;
    const fs::path tmp = base.path() / "tmp", apps = base.path() / "apps";
    const fs::path outside = base.path() / "outside";
    fs::create_directories(tmp);
    make_bundle(apps / "Tovi", "0.8.0");
    write_file(outside / "keep", "the user's");
    ScopedEnv temp_dir("TMPDIR", tmp.string());

    // Left by installs that were cut short, in both places an install works.
    make_leftover(tmp / "tovi-unpack-Ab3xYz");
    make_leftover(apps / "tovi-unpack-Qw9rTy");
    // Moved aside by a sweep whose removal was cut short in turn.
    make_leftover(apps / "tovi-unpack-Zx1cVb.removing-Mn4bVc");
    // An install working right now holds its folder.
    make_leftover(tmp / "tovi-unpack-Live00");
    tovi::os::FolderLock held = tovi::os::try_lock_folder(tmp / "tovi-unpack-Live00");
    ASSERT_TRUE(held);
    // Not an unpack folder: a backup may hold the only copy of the app.
    make_leftover(tmp / "tovi-backup-Kp2wQe");
    write_file(tmp / "tovi-unpack-file", "not a folder");
    fs::create_directory_symlink(outside, tmp / "tovi-unpack-Link00");

    const int left =
        reap_what_is_left([&] { tovi::updates::sweep_install_leftovers(apps / "Tovi"); });
    EXPECT_GE(left, 3);
    EXPECT_EQ(names_in(tmp), (std::vector<std::string>{"tovi-backup-Kp2wQe", "tovi-unpack-Link00",
                                                       "tovi-unpack-Live00", "tovi-unpack-file"}));
    EXPECT_EQ(names_in(apps), std::vector<std::string>{"Tovi"});
    EXPECT_TRUE(fs::exists(tmp / "tovi-unpack-Live00" / "locked" / "inside"));
    EXPECT_EQ(read_file(outside / "keep"), "the user's");

    // Once the install lets go, the next sweep takes it.
    held = tovi::os::FolderLock();
    reap_what_is_left([&] { tovi::updates::sweep_install_leftovers(apps / "Tovi"); });
    EXPECT_FALSE(exists_no_follow(tmp / "tovi-unpack-Live00"));
    for (const auto& e : fs::directory_iterator(tmp))
        EXPECT_EQ(e.path().filename().string().find(".removing-"), std::string::npos) << e.path();
}
