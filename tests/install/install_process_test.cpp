// Installations in processes of their own: as an unprivileged user in a
// folder only root may write or over a previous bundle it cannot entirely
// remove, with the temporary directory on another mount or a bind mount,
// killed at random moments, and over the running program itself.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "install_fixture.h"
#include "support/minisign.h"

// Declared so that spawn() can hand the test's own environment to the driver, including the TMPDIR
// that ScopedEnv sets.
extern char** environ;

using namespace install_test;
using tovi::os::run_and_capture;

namespace {

// Runs command[0] with the remaining elements as its arguments and returns what it captured. If
// the program could not be started, it returns a marker text that no test expects, so the
// EXPECT_EQ fails and names the program. command must not be empty.
std::string run_output(const std::vector<std::string>& command) {
    auto r =
        run_and_capture(command[0], std::vector<std::string>(command.begin() + 1, command.end()));
    return r ? r->output : "<could not run " + command[0] + ">";
}

void copy_executable(const fs::path& from, const fs::path& to) {
    // Overwrites any earlier copy, then sets 0755 whatever the source's mode was, so the copy is
    // executable by any user. The caller raises pkexec to 04755 afterwards.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms(0755));
}

}  // namespace

// ---- A folder the user may not write, as user "nobody" ----

namespace {

// Checks what an update that root unpacked must look like: `root` and every entry under it are
// owned by uid 0 and have no group or other write bit (022). Any lstat failure counts as false.
// Symlinks are exempt from the mode check only, not from the owner check.
bool owned_by_root_and_writable_by_nobody_else(const fs::path& root) {
    struct stat st {};
    // The top folder is read with lstat too, so a bundle path that is itself a symlink fails here.
    if (::lstat(root.c_str(), &st) != 0 || st.st_uid != 0 || (st.st_mode & 022) != 0) return false;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        if (::lstat(e.path().c_str(), &st) != 0 || st.st_uid != 0) return false;
        if (!S_ISLNK(st.st_mode) && (st.st_mode & 022) != 0) return false;
    }
    return true;
}

// An administrator's install under a folder only root may write, updated
// by user nobody through the stand-in pkexec and the bundle's own helper
// (built with this test's key).
class AdministratorsInstall {
  public:
    AdministratorsInstall() {
        fs::permissions(base_.path(), fs::perms(0755));
        fs::create_directories(apps());
        make_release_bundle(bundle(), "0.8.0");
        for (const fs::path& p : {tmp(), home()}) {
            fs::create_directories(p);
            EXPECT_EQ(::chown(p.c_str(), 65534, 65534), 0);
        }
        fs::create_directories(bin());
        copy_executable(INSTALL_DRIVER, bin() / "install_driver");
        copy_executable(FAKE_PKEXEC, bin() / "pkexec");
        // The test runs as root, so the copy is root's and the setuid bit (04755) makes it run
        // with euid 0 when nobody calls it.
        fs::permissions(bin() / "pkexec", fs::perms(04755));
        answer("approve");
    }

    fs::path apps() const { return base_.path() / "apps"; }
    fs::path bundle() const { return apps() / "Tovi"; }
    fs::path tmp() const { return base_.path() / "tmp"; }
    fs::path home() const { return base_.path() / "home"; }
    fs::path bin() const { return base_.path() / "bin"; }

    void make_release_bundle(const fs::path& at, const std::string& version) const {
        make_bundle(at, version);
        // Every release carries the helper as well, so the bundle it installs can take the same
        // administrator route for the next update.
        copy_executable(TEST_SWAP_BINARY, at / "tovi-swap");
    }

    // A package of `version`, signed for that version with `key` (this
    // test's release key unless another is given), readable by nobody.
    struct Release {
        // The package, the file holding its base64 signature text, and the tree the bundle must
        // show after a successful install.
        fs::path package, signature;
        std::map<std::string, std::string> tree;
    };
    Release release(const std::string& version, const tovi::testing::KeyPair& key) const {
        // The counter gives every call a folder of its own, for example "release-1-0.9.0" and then
        // "release-2-0.9.0". This lets the same version be built again across cases without
        // overwriting an earlier package.
        fs::path dir = base_.path() / ("release-" + std::to_string(++releases_) + "-" + version);
        fs::path src = dir / "src" / "Tovi";
        make_release_bundle(src, version);
        Release r{dir / "package.tar.gz", dir / "signature", tree(src)};
        // The returned bytes are not used; only the file at r.package matters.
        tar_package(src, r.package);
        tovi::testing::MinisignCli minisign;
        // The trusted comment binds the signature to the version, so a package signed for 0.9.1
        // carries a valid signature that names the wrong version.
        minisign.sign(key, r.package, dir / "package.minisig",
                      "timestamp:1\tfile:package.tar.gz\tversion:" + version);
        // The driver's --signature flag takes the .minisig file as base64 text, the form the
        // manifest carries.
        write_file(r.signature, tovi::testing::base64_encode(read_file(dir / "package.minisig")));
        // Everything here was created by root, so these modes are what let user nobody read the
        // package and its signature.
        fs::permissions(dir, fs::perms(0755));
        fs::permissions(r.package, fs::perms(0644));
        fs::permissions(r.signature, fs::perms(0644));
        return r;
    }
    Release release(const std::string& version) const {
        return release(version, {TEST_KEY_PUB, TEST_KEY_SEC});
    }

    void answer(const std::string& text) const { write_file(bin() / "answer", text); }
    std::string calls() const {
        return fs::exists(bin() / "calls") ? read_file(bin() / "calls") : std::string();
    }

    // install_driver as user nobody: what it printed.
    std::string install_as_nobody(const std::string& version, const Release& r) const {
        return run_output({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "env",
                           "PATH=" + bin().string() + ":/usr/bin:/bin", "TMPDIR=" + tmp().string(),
                           "HOME=" + home().string(), (bin() / "install_driver").string(),
                           "--version", version, "--signature", r.signature.string(),
                           bundle().string(), r.package.string()});
    }

  private:
    TempDir base_;
    // Mutable so release() can stay const while still numbering its folders.
    mutable int releases_ = 0;
};

// Returns the first reason the test cannot run, checking root, then setpriv, then the minisign
// tool, or nullopt when all three are present.
std::optional<std::string> cannot_run_as_nobody() {
    if (::geteuid() != 0)
        return "needs root: to make a folder only root may write, a setuid stand-in for pkexec, "
               "and to drop to user nobody";
    if (!tovi::os::find_program("setpriv")) return "setpriv (util-linux) is not installed";
    if (auto why = tovi::testing::MinisignCli::unavailable()) return why;
    return std::nullopt;
}

}  // namespace

// The second round proves the first left a root-owned bundle: it must again go through pkexec
// exactly once. The accumulated calls therefore read "uid 65534\n" twice, with no extra prompt.
TEST(InstallAsUser, TwoAdministratorUpdatesInARowOnePromptEachAndRootsAfterwards) {
    if (auto why = cannot_run_as_nobody()) GTEST_SKIP() << *why;
    AdministratorsInstall s;
    std::string expected_calls;
    // Each element is copied into a std::string, so SCOPED_TRACE and release() get the version
    // text.
    for (const std::string version : {"0.9.0", "0.10.0"}) {
        SCOPED_TRACE(version);
        auto r = s.release(version);
        EXPECT_EQ(s.install_as_nobody(version, r), "installed\n");
        // Asked once more, by user nobody.
        expected_calls += "uid 65534\n";
        EXPECT_EQ(s.calls(), expected_calls);
        EXPECT_EQ(tree(s.bundle()), r.tree);
        // Root unpacked it: the next update takes the same route.
        EXPECT_TRUE(owned_by_root_and_writable_by_nobody_else(s.bundle()));
        EXPECT_TRUE(working_folders_gone(s.tmp()));
        EXPECT_TRUE(working_folders_gone(s.apps()));
        // Exactly one entry left in apps, the bundle itself, so no leftover folder of any name is
        // next to it.
        EXPECT_EQ(std::distance(fs::directory_iterator(s.apps()), {}), 1);
    }
}

// The cases share one install and run in order, so each one restores what it changed (answer,
// at-prompt, manifest) before the next case compares against `before`.
TEST(InstallAsUser, WhatTheAdministratorRefusesLeavesTheInstallAsItWas) {
    if (auto why = cannot_run_as_nobody()) GTEST_SKIP() << *why;
    // Every refusal, whatever its cause, must surface as this same message.
    const std::string failed = "error: Failed to move the new app into place\n";
    AdministratorsInstall s;
    auto before = tree(s.bundle());
    tovi::testing::MinisignCli minisign;
    TempDir keys;
    // A key pair the bundle's helper was not built with, kept in its own TempDir.
    auto stranger = minisign.generate_key(keys.path(), "stranger");

    struct Case {
        const char* what;
        std::function<std::string()> run;
    };
    const Case cases[] = {
        {"the dialog is cancelled",
         [&] {
             s.answer("refuse");
             auto out = s.install_as_nobody("0.9.0", s.release("0.9.0"));
             s.answer("approve");
             return out;
         }},
        {"a package signed by another key",
         [&] { return s.install_as_nobody("0.9.0", s.release("0.9.0", stranger)); }},
        {"the package is swapped for another while the dialog is open",
         [&] {
             auto forged = s.release("0.9.1");  // signed, but for another version
             write_file(s.bin() / "at-prompt", "cp '" + forged.package.string() + "' \"$4\"\n");
             auto out = s.install_as_nobody("0.9.0", s.release("0.9.0"));
             fs::remove(s.bin() / "at-prompt");
             return out;
         }},
        {"an older signed release replayed as the one to install",
         [&] {
             // Claims the installed version is 1.0.0, so installing the validly signed 0.9.0 would
             // move backwards. The file is written as root, so ownership stays as the later checks
             // expect, and the manifest is rewritten to 0.8.0 afterwards so `before` matches
             // again.
             write_bundle_manifest(s.bundle(), "1.0.0");
             auto out = s.install_as_nobody("0.9.0", s.release("0.9.0"));
             write_bundle_manifest(s.bundle(), "0.8.0");
             return out;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.run(), failed);
        EXPECT_EQ(tree(s.bundle()), before);
        // A refusal must not hand any part of the install over to nobody either.
        EXPECT_TRUE(owned_by_root_and_writable_by_nobody_else(s.bundle()));
        EXPECT_TRUE(working_folders_gone(s.tmp()));
        EXPECT_EQ(std::distance(fs::directory_iterator(s.apps()), {}), 1);
    }
}

// ---- Temporary directory on another mount ----

namespace {

// Runs `script` (sh, with $1.. = args) in a private mount namespace.
// Returns nullopt when mounting is not allowed here.
std::optional<std::string> in_mount_namespace(const std::string& script,
                                              const std::vector<std::string>& args) {
    // Probe run: if unshare cannot even make a mount namespace here, skip rather than fail.
    // Private propagation keeps the script's mounts from reaching the host, and they go away when
    // the namespace ends.
    auto allowed =
        tovi::os::run_and_wait("unshare", {"--mount", "--propagation", "private", "true"});
    if (!allowed || !allowed->success()) return std::nullopt;
    // The "sh" after the script becomes $0, so `args` arrive as $1, $2 and so on.
    std::vector<std::string> cmd{"unshare", "--mount", "--propagation", "private",
                                 "sh",      "-c",      script,          "sh"};
    cmd.insert(cmd.end(), args.begin(), args.end());
    auto r = run_and_capture(cmd[0], std::vector<std::string>(cmd.begin() + 1, cmd.end()));
    // Exit code 99 is the scripts' own signal that their mount was refused, so it also means skip.
    if (!r || (r->status.exited && r->status.code == 99)) return std::nullopt;
    return r->output;
}

}  // namespace

// The tmpfs is another device from the bundle's file system, so no working folder may go there.
// The single expected work-dir line shows that the first and only attempt was made beside the
// bundle.
TEST(InstallMounts, TempOnAnotherMountPutsTheWorkingFoldersBesideTheBundle) {
    TempDir base;
    fs::path apps = base.path() / "apps", bundle = apps / "Tovi.app", mnt = base.path() / "mnt";
    fs::create_directories(mnt);
    make_bundle(bundle, "old");
    fs::path src = base.path() / "src" / "Tovi.app";
    make_bundle(src, "new");
    auto new_tree = tree(src);
    fs::path package = base.path() / "package.tar.gz";
    tar_package(src, package);

    auto out = in_mount_namespace(
        "mount -t tmpfs -o size=16m tovi-test \"$1\" 2>/dev/null || exit 99\n"
        "TMPDIR=\"$1\" \"$2\" --report-work-dir \"$3\" \"$4\"",
        {mnt.string(), INSTALL_DRIVER, bundle.string(), package.string()});
    if (!out)
        GTEST_SKIP() << "mounting a tmpfs is not allowed here (needs root or a user namespace)";
    EXPECT_EQ(*out, "work-dir " + apps.string() + "\ninstalled\n");
    EXPECT_EQ(tree(bundle), new_tree);
    EXPECT_TRUE(working_folders_gone(apps));
}

// The bind mount reports the same device as the bundle, so the driver tries it first. The rename
// then fails, and the second work-dir line shows the retry in the bundle's folder.
TEST(InstallMounts, TempBindMountedFromTheBundlesFileSystemIsTriedThenTheBundlesFolder) {
    // A private /tmp (systemd's PrivateTmp, containers) is a bind mount of a
    // folder on the same file system: the same device, yet renames between
    // it and the bundle's folder fail with EXDEV.
    TempDir base;
    fs::path apps = base.path() / "apps", bundle = apps / "Tovi.app",
             real_tmp = base.path() / "real-tmp", mnt = base.path() / "mnt";
    fs::create_directories(mnt);
    fs::create_directories(real_tmp);
    make_bundle(bundle, "old");
    fs::path src = base.path() / "src" / "Tovi.app";
    make_bundle(src, "new");
    auto new_tree = tree(src);
    fs::path package = base.path() / "package.tar.gz";
    tar_package(src, package);

    auto out = in_mount_namespace(
        "mount --bind \"$1\" \"$2\" 2>/dev/null || exit 99\n"
        "TMPDIR=\"$2\" \"$3\" --report-work-dir \"$4\" \"$5\"",
        {real_tmp.string(), mnt.string(), INSTALL_DRIVER, bundle.string(), package.string()});
    if (!out) GTEST_SKIP() << "bind mounts are not allowed here (needs root or a user namespace)";
    EXPECT_EQ(*out, "work-dir " + mnt.string() + "\nwork-dir " + apps.string() + "\ninstalled\n");
    EXPECT_EQ(tree(bundle), new_tree);
    EXPECT_TRUE(working_folders_gone(apps));
    // Inside the namespace the first attempt's folder lived under mnt, which is real_tmp seen
    // through the bind. Once the namespace is gone, whatever that attempt left shows up in
    // real_tmp.
    EXPECT_TRUE(working_folders_gone(real_tmp));  // the first attempt's too
}

// The bundle is a tmpfs of its own, while its parent folder apps is on the base file system and
// TMPDIR is a second tmpfs. No working folder can therefore be renamed onto the bundle's mount.
TEST(InstallMounts, NeitherTempNorTheBundlesFolderOnTheBundlesMount) {
    TempDir base;
    fs::path apps = base.path() / "apps", bundle = apps / "Tovi.app", mnt = base.path() / "mnt";
    fs::create_directories(mnt);
    fs::create_directories(bundle);
    fs::path src = base.path() / "src" / "Tovi.app";
    make_bundle(src, "new");
    fs::path package = base.path() / "package.tar.gz";
    tar_package(src, package);

    // The bundle is a mount point of its own; the temp dir another one.
    auto out = in_mount_namespace(
        "mount -t tmpfs -o size=16m tovi-test \"$1\" 2>/dev/null || exit 99\n"
        "mount -t tmpfs -o size=16m tovi-test \"$3\" 2>/dev/null || exit 99\n"
        "echo old > \"$3/version\"\n"
        "printf '%s' \"$5\" > \"$3/tovi-bundle.json\"\n"
        "TMPDIR=\"$1\" \"$2\" \"$3\" \"$4\"\n"
        "cat \"$3/version\"",
        {mnt.string(), INSTALL_DRIVER, bundle.string(), package.string(),
         bundle_manifest_text("old")});
    if (!out)
        GTEST_SKIP() << "mounting a tmpfs is not allowed here (needs root or a user namespace)";
    // The driver's error, then "old" from cat: the bundle's contents were not touched.
    EXPECT_EQ(*out, "error: temp directory is not on the same mount point as the app\nold\n");
}

// ---- Removing the previous bundle, as its owner ----

TEST(InstallCleanUp, PreviousBundleGoesEvenWithReadOnlyFoldersOrStderrSaysWhatStayed) {
    // Only root can run the install as user nobody and also plant a folder of root's inside that
    // user's bundle.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: to install as user nobody (root removes read-only folders "
                        "anyway) and to give that user's bundle a folder of root's";
    if (!tovi::os::find_program("setpriv")) GTEST_SKIP() << "setpriv (util-linux) is not installed";

    for (bool with_roots_folder : {false, true}) {
        SCOPED_TRACE(with_roots_folder ? "a folder of root's inside" : "read-only folders inside");
        TempDir base;
        // Opened so user nobody can reach apps, tmp and logs below it.
        fs::permissions(base.path(), fs::perms(0755));
        fs::path apps = base.path() / "apps", bundle = apps / "Tovi", tmp = base.path() / "tmp",
                 logs = base.path() / "logs", errors = logs / "stderr";
        make_bundle(bundle, "old");
        // Written as root before the chown -R below, so these folders become nobody's.
        write_file(bundle / "lib" / "ro" / "inner" / "file", "x");
        write_file(bundle / "sealed" / "file", "y");
        fs::path src = base.path() / "src" / "Tovi";
        make_bundle(src, "new");
        auto new_tree = tree(src);
        fs::path package = base.path() / "package.tar.gz";
        tar_package(src, package);
        fs::permissions(package, fs::perms(0644));
        // chown -R gives the bundle, tmp and logs to uid/gid 65534. Anything created later as
        // root, such as the roots folder below, stays root's.
        for (const fs::path& p : {apps, tmp, logs}) {
            fs::create_directories(p);
            auto owned = tovi::os::run_and_wait("chown", {"-R", "65534:65534", p.string()});
            ASSERT_TRUE(owned && owned->success());
        }
        // Read-only folders (0555) and a folder with mode 0 are still nobody's own, so the removal
        // has to change their modes before it can delete inside them.
        fs::permissions(bundle / "lib" / "ro" / "inner", fs::perms(0555));
        fs::permissions(bundle / "lib" / "ro", fs::perms(0555));
        fs::permissions(bundle / "sealed", fs::perms(0));
        if (with_roots_folder) write_file(bundle / "roots" / "file", "root's");

        // $0 is the driver and "$@" its two paths. Standard error is appended to a file in logs,
        // so a line written after the driver has returned is still caught, and the loop below
        // waits for it.
        std::string out = run_output({"setpriv", "--reuid=nobody", "--regid=nogroup",
                                      "--clear-groups", "env", "TMPDIR=" + tmp.string(),
                                      "HOME=" + logs.string(), "ERRORS=" + errors.string(), "sh",
                                      "-c", "exec \"$0\" \"$@\" 2>>\"$ERRORS\"", INSTALL_DRIVER,
                                      bundle.string(), package.string()});
        EXPECT_EQ(out, "installed\n");
        EXPECT_EQ(tree(bundle), new_tree);
        if (!with_roots_folder) {
            EXPECT_TRUE(working_folders_gone(tmp));
            // The shell's redirection created the file, so it exists and is read as empty when
            // nothing was reported.
            EXPECT_EQ(read_file(errors), "");
        } else {
            // One line on standard error names the folder that stayed.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (read_file(errors).empty() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            auto left = working_folders_in(tmp);
            ASSERT_EQ(left.size(), 1u);
            EXPECT_EQ(read_file(errors), "could not remove " + (tmp / left[0]).string() + "\n");
            // "f420" is mode 0644 printed in decimal (6×64 + 4×8 + 4 = 420). Only root's folder
            // and file remain in the single working folder; everything nobody owned was removed.
            EXPECT_EQ(tree(tmp / left[0]), (std::map<std::string, std::string>{
                                               {"roots", "d"}, {"roots/file", "f420:root's"}}));
        }
    }
}

// ---- Killed at random moments ----

namespace {

// 1500 files of 6001 bytes each, about 9 MB that gzip cannot shrink, so one install lasts long
// enough for kills to land partway through.
constexpr int kFiles = 1500;

// A bundle whose every file names its version, so a mix shows.
void make_big_bundle(const fs::path& at, char version) {
    // The manifest carries the same single letter the tests pass as --version.
    write_bundle_manifest(at, std::string(1, version));
    for (int i = 0; i < kFiles; ++i) {
        // Files are spread over 30 folders: file i goes into d(i % 30), for example f31 into d1.
        fs::path p = at / ("d" + std::to_string(i % 30)) / ("f" + std::to_string(i));
        write_file(
            p, std::string(1, version) + incompressible(6000, static_cast<std::uint32_t>(i + 1)));
    }
}

// 'A' or 'B' when `at` holds that complete bundle, otherwise '?'.
char bundle_state(const fs::path& at) {
    std::error_code ec;
    if (!fs::is_directory(at, ec)) return '?';
    int files = 0;
    char seen = 0;
    for (auto it = fs::recursive_directory_iterator(at, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        // The manifest is JSON, not a version byte followed by payload, so it is left out of both
        // the byte check and the count.
        if (!it->is_regular_file() || it->path().filename() == "tovi-bundle.json") continue;
        std::string content = read_file(it->path());
        // Any file of the wrong size, or one whose first byte differs from the files before it,
        // marks the bundle as mixed or incomplete.
        if (content.size() != 6001 || (seen && content[0] != seen)) return '?';
        seen = content[0];
        ++files;
    }
    // Even if every file agrees, a missing file (fewer than kFiles) or an iteration error still
    // gives '?'.
    return !ec && files == kFiles ? seen : '?';
}

// argv[0] must be a path, since posix_spawn does not search PATH. Standard output goes to
// /dev/null while standard error is inherited. The spawn's return code is not checked.
pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}  // namespace

TEST(InstallCrash, KilledAnywhereTheBundleIsOldOrNewNeverAMix) {
    TempDir base;
    fs::path bundle = base.path() / "apps" / "Tovi.app", tmp = base.path() / "tmp";
    fs::create_directories(tmp);
    make_big_bundle(bundle, 'A');
    fs::path package[2] = {base.path() / "a.tar.gz", base.path() / "b.tar.gz"};
    for (char v : {'A', 'B'}) {
        // Both versions are built at the same path and removed in between, so B's package holds no
        // file left over from A.
        fs::path src = base.path() / "src" / "Tovi.app";
        make_big_bundle(src, v);
        tar_package(src, package[v - 'A']);
        fs::remove_all(base.path() / "src");
    }
    // Set before any spawn so every driver inherits it and its working folders land in tmp.
    ScopedEnv tmpdir("TMPDIR", tmp.string());

    // How long one whole install takes here, to spread the kills over it.
    auto t0 = std::chrono::steady_clock::now();
    // One uninterrupted A to B install measures the duration and leaves B in place for the first
    // trial.
    pid_t pid = spawn({INSTALL_DRIVER, "--version", "B", bundle.string(), package[1].string()});
    int status = 0;
    ::waitpid(pid, &status, 0);
    auto full = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(bundle_state(bundle), 'B');

    // A fixed seed gives the same sequence of random draws on every run.
    std::mt19937 random(12345);
    // Kills spread over one install's duration; when installs outrun the
    // kills (a loaded machine measured slow at first), the window shrinks.
    double window_us = std::chrono::duration<double, std::micro>(full).count() * 1.3;
    const int trials = 60;
    int intact = 0, killed = 0, finished = 0, old_kept = 0, new_in = 0;
    for (int trial = 0; trial < trials; ++trial) {
        char before = bundle_state(bundle);
        // Each trial installs the other version, so success shows up as a change of the bundle's
        // letter.
        char target = before == 'A' ? 'B' : 'A';
        pid = spawn({INSTALL_DRIVER, "--version", std::string(1, target), bundle.string(),
                     package[target - 'A'].string()});
        std::uniform_real_distribution<double> delay_us(0, window_us);
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(delay_us(random))));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        const bool was_killed = WIFSIGNALED(status);
        (was_killed ? killed : finished)++;
        // An install that outran its kill shrinks the window by a fifth, for example 520 ms to 416
        // ms.
        if (!WIFSIGNALED(status)) window_us *= 0.8;
        char after = bundle_state(bundle);
        if (after == before || after == target) ++intact;
        (after == before ? old_kept : new_in) += after != '?';
        // A killed install leaves its working folders; they are not the
        // bundle. (A finished one has its previous bundle removed in the
        // background.)
        std::error_code ec;
        // Clears what the killed install left, so later trials and the final check see only
        // folders from installs that ran to the end. Errors are ignored.
        if (was_killed)
            for (auto& name : working_folders_in(tmp)) fs::remove_all(tmp / name, ec);
        if (after == '?') {
            ADD_FAILURE() << "trial " << trial << ": bundle incomplete or mixed";
            // Later trials would start from a broken bundle, so stop at the first one.
            break;
        }
    }
    std::printf(
        "crash safety: %d trials (%d killed mid-install, %d finished first), %d intact "
        "(%d old, %d new); one install takes %.0f ms\n",
        trials, killed, finished, intact, old_kept, new_in,
        std::chrono::duration<double, std::milli>(full).count());
    EXPECT_EQ(intact, trials);
    // At least 30 of the 60 trials must really have been interrupted, or the check above proves
    // little.
    EXPECT_GE(killed, trials / 2);
    EXPECT_TRUE(working_folders_gone(tmp));
}

// ---- Installing over the running program, then relaunching ----

TEST(InstallSelf, RelaunchStartsTheNewVersionFromTheBundlePath) {
    TempDir base;
    fs::path bundle = base.path() / "apps" / "tovi";
    fs::create_directories(bundle);
    copy_executable(SELF_UPDATE_PROBE_V1, bundle / "probe");
    write_bundle_manifest(bundle, "1");
    fs::path src = base.path() / "src" / "tovi-0.9.0";
    fs::create_directories(src);
    copy_executable(SELF_UPDATE_PROBE_V2, src / "probe");
    // The package's top folder is named "tovi-0.9.0", not like the bundle's folder, so the install
    // cannot rely on the two names matching.
    write_bundle_manifest(src, "2");
    fs::path package = base.path() / "package.tar.gz";
    tar_package(src, package);
    fs::path log = base.path() / "log";
    // Working folders are created directly in base, which is what the last check inspects.
    ScopedEnv tmpdir("TMPDIR", base.path().string());

    // The argument containing a space ("x y") checks that the relaunch passes each argument
    // through unchanged.
    auto first =
        tovi::os::run_and_wait(bundle / "probe", {log.string(), package.string(), "--dev", "x y"});
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->success());
    std::string text;
    // Polls for at most 250 × 20 ms = 5 s for the relaunched version's line.
    for (int i = 0; i < 250 && text.find("version=2") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        text = read_file(log);
    }
    const std::string args = "|" + log.string() + "|" + package.string() + "|--dev|x y";
    // The kernel's name for the running file had gone stale, pointing into
    // the working folder where the previous bundle waits for its removal (or
    // is already deleted): the relaunch could not have used it.
    std::string running = text.substr(text.find("running-file=") + 13);
    running = running.substr(0, running.find('\n'));
    EXPECT_NE(running.find("tovi-unpack-"), std::string::npos) << running;
    // Expected order: version 1 with its arguments, its running-file line, then version 2 with the
    // same arguments.
    EXPECT_EQ(text, "version=1 args=" + args + "\nrunning-file=" + running +
                        "\nversion=2 args=" + args + "\n");
    // base holds other files as well; only entries named tovi-backup-* or tovi-unpack-* count.
    EXPECT_TRUE(working_folders_gone(base.path()));
}
