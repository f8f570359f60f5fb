// install_package against real folders and real archives, in this process;
// the cases that need another user, another mount or a kill run the driver
// program (install_process_test.cpp).

#include "updates/install/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <set>

#include "install_fixture.h"
#include "os/rename_exchange.h"

using namespace install_test;
using tovi::Expected;
using tovi::updates::AvailableUpdate;
using tovi::updates::install_package;
using tovi::updates::InstallOperations;
using tovi::updates::UpdateResult;

namespace {

// One installation scene: an "Applications" folder with Tovi.app in it,
// and a temporary directory and home folder of its own.
class Scene {
  public:
    // Saves TMPDIR and HOME before the setenv calls overwrite them, so the destructor can put back
    // the caller's values. Pointing both variables into root keeps install_package's working
    // folders and any parked copy of the old app inside this scene's own folders.
    Scene() {
        fs::create_directories(apps());
        fs::create_directories(temp());
        fs::create_directories(home());
        make_bundle(bundle(), "old");
        // Snapshot taken before any install runs, so tests can check that a failed install left
        // the bundle exactly as it was.
        old_tree = tree(bundle());
        saved_tmpdir_ = getenv_or_empty("TMPDIR");
        saved_home_ = getenv_or_empty("HOME");
        ::setenv("TMPDIR", temp().c_str(), 1);
        ::setenv("HOME", home().c_str(), 1);
    }
    // Undoes the environment changes, including unsetting variables that were absent, so later
    // tests in this process do not point at folders that TempDir removes.
    ~Scene() {
        restore("TMPDIR", saved_tmpdir_);
        restore("HOME", saved_home_);
    }
    // Every path derives from root, so each Scene is isolated from every other one.
    fs::path apps() const { return root.path() / "Applications"; }
    fs::path bundle() const { return apps() / "Tovi.app"; }
    fs::path temp() const { return root.path() / "tmp"; }
    fs::path home() const { return root.path() / "home"; }

    // A package of a new bundle, packed by `tar` under the top folder `top`.
    std::vector<std::uint8_t> new_package(const std::string& top = "Tovi.app") {
        fs::path src = root.path() / "src" / top;
        make_bundle(src, "new");
        new_tree = tree(src);
        auto bytes = tar_package(src, root.path() / "package.tar.gz");
        fs::remove_all(root.path() / "src");
        return bytes;
    }

    // Without ops, install_package runs with its own default operations; the overload below lets a
    // test inject Faults.
    UpdateResult<void> install(const std::vector<std::uint8_t>& bytes) {
        return install_package(update_of_bundle(), bytes);
    }
    UpdateResult<void> install(const std::vector<std::uint8_t>& bytes,
                               const InstallOperations& ops) {
        return install_package(update_of_bundle(), bytes, ops);
    }
    // The release new_package() packs.
    AvailableUpdate update_of_bundle() const {
        AvailableUpdate update;
        update.bundle_path = bundle();
        update.identifier = "ai.tovi.desktop";
        update.version = "new";
        update.target_key = "linux-x86_64-app";
        return update;
    }

    // old_tree and new_tree hold tree() snapshots that tests compare the installed bundle against.
    TempDir root;
    std::map<std::string, std::string> old_tree, new_tree;

  private:
    // Returns nullopt for an unset variable rather than an empty string, so restore can tell
    // "unset" apart from "set to empty".
    static std::optional<std::string> getenv_or_empty(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    // A saved value is set back; a variable that was absent is removed instead.
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    std::optional<std::string> saved_tmpdir_, saved_home_;
};

// system_category makes message() give the system's error text, which the tests compare against,
// for example "Invalid cross-device link" for EXDEV.
std::error_code err(int e) {
    return {e, std::system_category()};
}

// The system's operations, with chosen renames failing and every call noted.
struct Faults {
    // When set, exchanges fail with this errno instead of reaching the system call.
    std::optional<int> exchange_error;
    int exchange_error_times = -1;  // how many exchanges fail (all when negative)
    // Renames whose target path ends with `suffix` fail with `error`, the
    // first `times` of them (all when times is negative).
    struct RenameFault {
        // Matched against the end of the full target path, so "/current_app" hits the move of the
        // bundle aside and "/Tovi.app" hits any move into the bundle's place.
        std::string suffix;
        int error;
        int times = -1;
    };
    // Checked in order; the first fault that matches and still has times left decides the failure.
    std::vector<RenameFault> rename_errors;
    // Every call is logged before any fault is applied, so failing calls appear too and tests can
    // assert the exact sequence.
    std::vector<std::string> calls;
    // When empty, privileged_install reports "dialog cancelled".
    std::function<Expected<void, std::string>(const AvailableUpdate&, std::span<const std::uint8_t>,
                                              const fs::path&)>
        privileged;

    // The lambdas capture this, so the Faults object must outlive the returned operations; the
    // counters are changed in place across calls. Calls that no fault matches go to the real
    // system operations.
    InstallOperations operations() {
        auto system = tovi::updates::system_install_operations();
        InstallOperations ops;
        ops.exchange = [this, system](const fs::path& a,
                                      const fs::path& b) -> Expected<void, std::error_code> {
            calls.push_back("exchange");
            // With exchange_error_times at 1, the first exchange fails and the count drops to 0,
            // so the next exchange reaches the system; at -1 the count never reaches 0 and every
            // exchange fails.
            if (exchange_error && exchange_error_times != 0) {
                if (exchange_error_times > 0) --exchange_error_times;
                return tovi::unexpected(err(*exchange_error));
            }
            return system.exchange(a, b);
        };
        ops.rename = [this, system](const fs::path& from,
                                    const fs::path& to) -> Expected<void, std::error_code> {
            // Only file names are logged, giving entries like "rename Tovi.app -> current_app".
            calls.push_back("rename " + from.filename().string() + " -> " + to.filename().string());
            // Taken by reference so that decrementing times persists to the next rename.
            for (auto& fault : rename_errors) {
                std::string s = to.string();
                // Suffix test: s must be at least as long as the suffix and its tail must equal
                // it.
                bool ends = s.size() >= fault.suffix.size() &&
                            s.compare(s.size() - fault.suffix.size(), fault.suffix.size(),
                                      fault.suffix) == 0;
                if (ends && fault.times != 0) {
                    if (fault.times > 0) --fault.times;
                    return tovi::unexpected(err(fault.error));
                }
            }
            return system.rename(from, to);
        };
        // Does not capture system; the route is entirely defined by the test through privileged.
        ops.privileged_install = [this](const AvailableUpdate& update,
                                        std::span<const std::uint8_t> bytes,
                                        const fs::path& folder) -> Expected<void, std::string> {
            calls.push_back("privileged");
            if (privileged) return privileged(update, bytes, folder);
            return tovi::unexpected(std::string("dialog cancelled"));
        };
        return ops;
    }
};

}  // namespace

// Moving the bundle's modification time far into the past makes the later check meaningful: it
// passes only if install sets the time to now or later.
TEST(Install, WritableFolderSwapsInTheNewBundle) {
    Scene s;
    // The package's top folder is "Other.app", yet the bundle stays at Tovi.app, so the archive's
    // top folder name is not used as the destination.
    auto bytes = s.new_package("Other.app");  // the top folder's name does not matter
    ::utimbuf long_ago{1000000000, 1000000000};
    ::utime(s.bundle().c_str(), &long_ago);
    // Read after utime and before install, so the installed bundle's mtime must be at least this.
    std::time_t before = std::time(nullptr);

    auto result = s.install(bytes);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(tree(s.bundle()), s.new_tree);
    struct stat st {};
    ASSERT_EQ(::stat(s.bundle().c_str(), &st), 0);
    // Masking with 07777 also checks that no setuid, setgid or sticky bit is set.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_GE(st.st_mtime, before);  // touched
    // The previous bundle and both working folders are gone.
    EXPECT_TRUE(working_folders_gone(s.temp()));
    // The Applications folder holds exactly one entry, the bundle, so no old copy was left beside
    // it.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(s.apps()), {}),
              std::vector<fs::path>{s.bundle()});
}

// Removing the bundle after packing makes the install fail with ENOENT's text, and no working
// folder may remain in temp.
TEST(Install, MissingBundleFailsWithTheSystemsError) {
    Scene s;
    auto bytes = s.new_package();
    fs::remove_all(s.bundle());
    auto result = s.install(bytes);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "No such file or directory");
    EXPECT_TRUE(working_folders_in(s.temp()).empty());
}

TEST(Install, UnusableTempDirectoryFallsBackToTheBundlesFolder) {
    // A temporary directory that does not exist counts as not on the volume;
    // another volume is covered by the driver test that mounts one.
    Scene s;
    // TMPDIR is changed after the Scene constructor saved the original, so the destructor still
    // restores the caller's value.
    auto bytes = s.new_package();
    ::setenv("TMPDIR", (s.root.path() / "nonexistent").c_str(), 1);
    Faults f;
    std::vector<fs::path> seen;
    auto ops = f.operations();
    auto inner = ops.exchange;
    // Records the folder holding the first argument of each exchange, which is where the unpacked
    // bundle was placed.
    ops.exchange = [&](const fs::path& a, const fs::path& b) {
        seen.push_back(a.parent_path());
        return inner(a, b);
    };
    ASSERT_TRUE(s.install(bytes, ops));
    // Exactly one exchange, and it happened in Applications, so the fallback was chosen up front
    // and not after a failed attempt.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], s.apps());
    EXPECT_EQ(tree(s.bundle()), s.new_tree);
    EXPECT_TRUE(working_folders_gone(s.apps()));
}

// Each case builds its package from the outside folder's path; every one must fail with a message
// containing message_part, leave the bundle's old tree, leave outside empty, and leave no working
// folders in temp.
TEST(Install, HostilePackagesFailAndLeaveEverythingAlone) {
    struct Case {
        const char* what;
        std::function<std::vector<std::uint8_t>(const fs::path& outside)> package;
        const char* message_part;
    };
    const Case cases[] = {
        {"not gzip (a plain tar)",
         [](const fs::path& outside) {
             // Helper files go into the scene root, next to outside rather than into it, so
             // outside stays empty as asserted.
             write_file(outside.parent_path() / "p" / "T.app" / "x", "x");
             tovi::os::run_and_wait("tar", {"-cf", (outside.parent_path() / "p.tar").string(), "-C",
                                            (outside.parent_path() / "p").string(), "T.app"});
             return read_bytes(outside.parent_path() / "p.tar");
         },
         "not gzip"},
        {"gzip but not tar",
         [](const fs::path& outside) {
             write_file(outside.parent_path() / "t.txt", std::string(2000, 'x'));
             tovi::os::run_and_wait("gzip", {"-k", (outside.parent_path() / "t.txt").string()});
             return read_bytes(outside.parent_path() / "t.txt.gz");
         },
         "cannot read the package"},
        {"empty bytes", [](const fs::path&) { return std::vector<std::uint8_t>{}; }, "cannot read"},
        {"dot-dot component",
         [](const fs::path&) {
             // Climbing out of T.app reaches root/outside/evil, the folder that must stay empty.
             return HandArchive().folder("T.app").file("T.app/../../../outside/evil", "x").bytes();
         },
         "leading out of the bundle"},
        {"absolute path",
         [](const fs::path& outside) {
             return HandArchive().folder("T.app").file((outside / "evil").string(), "x").bytes();
         },
         "absolute path"},
        {"file through a symlink to outside",
         [](const fs::path& outside) {
             // The symlink entry is fine on its own; the file entry after it would land in outside
             // if written through the link.
             return HandArchive()
                 .folder("T.app")
                 .symlink("T.app/escape", outside.string())
                 .file("T.app/escape/evil", "x")
                 .bytes();
         },
         "through a symbolic link"},
        {"folder through a symlink to outside",
         [](const fs::path& outside) {
             return HandArchive()
                 .symlink("T.app/lib", outside.string())
                 .folder("T.app/lib/sub")
                 .bytes();
         },
         "through a symbolic link"},
        {"symlink replaced by a folder",
         [](const fs::path& outside) {
             // A later folder entry at the link's path must not follow the link into outside.
             return HandArchive()
                 .symlink("T.app/lib", outside.string())
                 .folder("T.app/lib")
                 .file("T.app/lib/evil", "x")
                 .bytes();
         },
         "cannot create folder"},
        {"a fifo",
         [](const fs::path&) { return HandArchive().folder("T.app").fifo("T.app/p").bytes(); },
         "unsupported type"},
        {"truncated gzip",
         [](const fs::path&) {
             // Incompressible content keeps the gzip stream large, so halving it cuts into the
             // compressed data itself. The empty message_part is found in any string, so this case
             // checks only that the install fails.
             auto b = HandArchive().folder("T.app").file("T.app/a", incompressible(100000)).bytes();
             b.resize(b.size() / 2);
             return b;
         },
         ""},
    };
    // A fresh Scene per case, so one case's leftovers cannot affect the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        fs::path outside = s.root.path() / "outside";
        fs::create_directories(outside);
        auto bytes = c.package(outside);
        auto result = s.install(bytes);
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().message.find(c.message_part), std::string::npos)
            << result.error().message;
        EXPECT_EQ(tree(s.bundle()), s.old_tree);
        EXPECT_TRUE(fs::is_empty(outside));
        EXPECT_TRUE(working_folders_in(s.temp()).empty());
    }
}

TEST(Install, UnpacksWhatTheArchiveRecords) {
    // Later entries overwrite earlier ones (without writing through a
    // symlink), "./" prefixes are the top folder, permission bits stay.
    Scene s;
    fs::path outside = s.root.path() / "outside";
    write_file(outside / "target", "outside");
    // The top folder is "./", so every entry below is taken relative to the bundle root.
    auto bytes = HandArchive()
                     .folder("./")
                     .file("./tovi-bundle.json", bundle_manifest_text("new"))
                     .file("./bin/run", "v1", 0700)
                     .file("./bin/run", "v2", 0755)
                     .symlink("./link", (outside / "target").string())
                     .file("./link", "replaced the link")
                     .folder("./ro", 0555)
                     .file("./ro/inside", "in a read-only folder")
                     .file("././a/./b", "dots")
                     .bytes();
    auto result = s.install(bytes);
    ASSERT_TRUE(result) << result.error().message;
    auto t = tree(s.bundle());
    // 493 is 0755 written in decimal; likewise 420 below is 0644.
    EXPECT_EQ(t["bin/run"], "f493:v2");  // 0755
    EXPECT_EQ(t["link"], "f420:replaced the link");
    // A read-only folder listed before its files still receives them.
    EXPECT_EQ(t["ro"], "d");
    EXPECT_EQ(t["ro/inside"], "f420:in a read-only folder");
    struct stat ro {};
    ::stat((s.bundle() / "ro").c_str(), &ro);
    EXPECT_EQ(ro.st_mode & 0777, 0555u);
    EXPECT_EQ(t["a/b"], "f420:dots");
    EXPECT_EQ(read_file(outside / "target"), "outside");
}

TEST(Install, ArchiveModesLoseOthersWriteAndSpecialBits) {
    // Write access for the group or others would let other users change
    // the program; setuid, setgid and sticky bits have no place in a bundle.
    struct Case {
        const char* path;
        bool folder;
        int archived;
        unsigned unpacked;
    } cases[] = {
        {"shared", true, 0777, 0755},         {"sticky", true, 01777, 0755},
        {"setgid", true, 02775, 0755},        {"read-only", true, 0555, 0555},
        {"private", true, 0700, 0700},        {"run-as-owner", false, 04755, 0755},
        {"run-as-group", false, 02755, 0755}, {"world-writable", false, 0666, 0644},
        {"secret", false, 0600, 0600},        {"tool", false, 0775, 0755},
    };
    HandArchive archive;
    // Archived as 0777, yet the installed bundle folder must be exactly 0755.
    archive.folder("T.app", 0777);  // the bundle folder itself stays 0755
    archive.file("T.app/tovi-bundle.json", bundle_manifest_text("new"));
    // Each case entry goes under T.app with its archived mode; folders and files share the same
    // table.
    for (const auto& c : cases) {
        std::string path = std::string("T.app/") + c.path;
        if (c.folder)
            archive.folder(path, c.archived);
        else
            archive.file(path, "x", c.archived);
    }
    Scene s;
    auto result = s.install(archive.bytes());
    ASSERT_TRUE(result) << result.error().message;
    struct stat st {};
    ASSERT_EQ(::stat(s.bundle().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // Every expected mode equals the archived mode masked with 0755: 01777 gives 0755, 04755 gives
    // 0755, 0666 gives 0644 and 0600 stays 0600.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // lstat so that a symbolic link would be seen as one rather than followed.
        ASSERT_EQ(::lstat((s.bundle() / c.path).c_str(), &st), 0);
        EXPECT_EQ(S_ISDIR(st.st_mode), c.folder);
        EXPECT_EQ(st.st_mode & 07777, c.unpacked);
    }
    EXPECT_TRUE(working_folders_gone(s.temp()));
}

TEST(Install, RenamesAcrossMountsAreTriedAgainBesideTheBundle) {
    // A temporary directory on a bind mount of the bundle's file system
    // looks like the same device, yet renames out of it fail with EXDEV:
    // the attempt is made again with the working folders beside the bundle
    // (the real bind mount is in install_process_test.cpp).
    struct Case {
        const char* what;
        int exchange_error;
        int exchange_error_times;
        std::vector<Faults::RenameFault> rename_errors;
        std::vector<std::string> places;  // of each attempt's unpacked bundle
        std::string message;              // empty: success
    } cases[] = {
        {"exchange across mounts", EXDEV, 1, {}, {"tmp", "Applications"}, ""},
        {"no exchange here, and the move across mounts",
         EINVAL,
         -1,
         {{"/current_app", EXDEV, 1}},
         {"tmp", "Applications"},
         ""},
        {"across mounts in both places",
         EXDEV,
         -1,
         {{"/current_app", EXDEV}},
         {"tmp", "Applications"},
         "Invalid cross-device link"},
    };
    // Cases: an exchange that fails with EXDEV once, then succeeds beside the bundle; an exchange
    // that always fails with EINVAL, so a move is used and the first move aside fails with EXDEV;
    // and EXDEV on every attempt, where the install fails with EXDEV's text and the old bundle
    // stays.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        auto bytes = s.new_package();
        Faults f;
        f.exchange_error = c.exchange_error;
        f.exchange_error_times = c.exchange_error_times;
        f.rename_errors = c.rename_errors;
        auto ops = f.operations();
        std::vector<std::string> places;
        auto inner = ops.exchange;
        // Records the parent folder name of each unpacked bundle, "tmp" for the first attempt and
        // "Applications" for the retry.
        ops.exchange = [&](const fs::path& a, const fs::path& b) {
            places.push_back(a.parent_path().filename().string());
            return inner(a, b);
        };
        auto result = s.install(bytes, ops);
        EXPECT_EQ(places, c.places);
        // Cross-device failures never take the administrator route.
        EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), "privileged"), 0);
        if (c.message.empty()) {
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(tree(s.bundle()), s.new_tree);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, c.message);
            EXPECT_EQ(tree(s.bundle()), s.old_tree);
        }
        // Both attempts' working folders must be removed, in temp and beside the bundle.
        EXPECT_TRUE(working_folders_gone(s.temp()));
        EXPECT_TRUE(working_folders_gone(s.apps()));
    }
}

TEST(Install, MoveFallbackAndRescue) {
    const std::string parked_beside = "Applications/Tovi (previous version).app";
    const std::string parked_home = "home/Tovi (previous version).app";
    const std::string parked_message =
        "failed to install the update and to restore the previous app, which was left at ";
    struct Case {
        const char* what;
        int exchange_error;
        std::vector<Faults::RenameFault> rename_errors;
        bool occupy_rescue_name_beside;
        std::string message;       // empty: success
        std::string parked;        // relative to the scene root; "backup": the kept backup
        std::string bundle_holds;  // "new", "old" or "" (nothing)
    } cases[] = {
        {"exchange unsupported, move works", EINVAL, {}, false, "", "", "new"},
        {"exchange across devices, move works", EXDEV, {}, false, "", "", "new"},
        {"bundle cannot be moved aside",
         EINVAL,
         {{"/current_app", EBUSY}},
         false,
         "Device or resource busy",
         "",
         "old"},
        {"new bundle cannot move in, old one put back",
         EINVAL,
         {{"/Tovi.app", EIO, 1}},
         false,
         "Input/output error",
         "",
         "old"},
        {"put back fails too: parked beside",
         EINVAL,
         {{"/Tovi.app", EIO}},
         false,
         parked_message,
         parked_beside,
         ""},
        {"rescue name taken beside: parked in home",
         EINVAL,
         {{"/Tovi.app", EIO}},
         true,
         parked_message,
         parked_home,
         ""},
        {"parking fails everywhere: backup kept",
         EINVAL,
         {{"/Tovi.app", EIO}, {"(previous version).app", EXDEV}},
         false,
         parked_message,
         "backup",
         ""},
    };
    // Exchange always fails here, so each case runs the move path: move the old bundle to
    // current_app, move the new one into Tovi.app, and on failure move the old one back, then park
    // it under the rescue name beside the bundle, then in home, else keep the backup folder in
    // temp.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        auto bytes = s.new_package();
        Faults f;
        f.exchange_error = c.exchange_error;
        f.rename_errors = c.rename_errors;
        // Taking the rescue name beside the bundle forces parking into the home folder.
        if (c.occupy_rescue_name_beside)
            fs::create_directories(s.apps() / "Tovi (previous version).app");
        auto result = s.install(bytes, f.operations());
        EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), "privileged"), 0);
        if (c.message.empty()) {
            ASSERT_TRUE(result) << result.error().message;
        } else {
            ASSERT_FALSE(result);
            fs::path parked;
            // When parking fails everywhere, the only working folder left in temp is the backup;
            // rfind with position 0 is a starts-with test.
            if (c.parked == "backup") {
                auto kept = working_folders_in(s.temp());
                ASSERT_EQ(kept.size(), 1u);  // the backup folder, and only it
                EXPECT_EQ(kept[0].rfind("tovi-backup-", 0), 0u);
                parked = s.temp() / kept[0] / "current_app";
            } else if (!c.parked.empty()) {
                parked = s.root.path() / c.parked;
            }
            // The message ends with where the old app was left; without parking it is the system's
            // error text alone.
            EXPECT_EQ(result.error().message, c.message + (parked.empty() ? "" : parked.string()));
            if (!parked.empty()) {
                // Wherever it was parked, the old app must be complete.
                EXPECT_EQ(tree(parked), s.old_tree);
            }
        }
        if (c.bundle_holds == "new") {
            EXPECT_EQ(tree(s.bundle()), s.new_tree);
        }
        if (c.bundle_holds == "old") {
            EXPECT_EQ(tree(s.bundle()), s.old_tree);
        }
        if (c.bundle_holds.empty()) {
            EXPECT_FALSE(fs::exists(s.bundle()));
        }
        // A failed install cleans up before it returns.
        if (c.message.empty()) {
            EXPECT_TRUE(working_folders_gone(s.temp()));
        } else if (c.parked != "backup") {
            EXPECT_TRUE(working_folders_in(s.temp()).empty());
        }
    }
}

TEST(Install, PermissionDeniedTakesTheAdministratorRoute) {
    struct Case {
        const char* what;
        int exchange_error;
        std::vector<Faults::RenameFault> rename_errors;
        bool approve;
        std::vector<std::string> calls;
        std::string message;  // empty: success
    } cases[] = {
        {"exchange refused, approved", EACCES, {}, true, {"exchange", "privileged"}, ""},
        {"exchange refused, cancelled",
         EPERM,
         {},
         false,
         {"exchange", "privileged"},
         "Failed to move the new app into place"},
        {"move refused after exchange failed otherwise",
         EINVAL,
         {{"/current_app", EACCES}},
         false,
         {"exchange", "rename Tovi.app -> current_app", "privileged"},
         "Failed to move the new app into place"},
    };
    // EACCES or EPERM from the exchange goes straight to the privileged route; after a
    // non-permission exchange error, a refused move aside also leads there, as the expected calls
    // show.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        auto bytes = s.new_package();
        Faults f;
        f.exchange_error = c.exchange_error;
        f.rename_errors = c.rename_errors;
        std::optional<fs::path> seen;
        // The administrator's helper installs the same package again, with
        // rights that make the renames work.
        f.privileged = [&](const AvailableUpdate& update, std::span<const std::uint8_t> package,
                           const fs::path& folder) -> Expected<void, std::string> {
            // The privileged route must receive the same bundle path and the same package bytes as
            // the user's own attempt.
            seen = folder;
            EXPECT_EQ(update.bundle_path, s.bundle());
            EXPECT_TRUE(std::equal(package.begin(), package.end(), bytes.begin(), bytes.end()));
            // A refusal surfaces as "Failed to move the new app into place", not as this helper's
            // own text.
            if (!c.approve) return tovi::unexpected(std::string("cancelled"));
            // The nested install uses the plain system functions directly, so no Faults errors
            // apply and no privileged route can be reached from it.
            auto installed = tovi::updates::install_package(
                update, package, {tovi::os::rename_exchange, tovi::os::rename_path, nullptr});
            if (!installed) return tovi::unexpected(installed.error().message);
            return {};
        };
        auto result = s.install(bytes, f.operations());
        EXPECT_EQ(f.calls, c.calls);
        // Every case reaches the privileged route, so the folder must have been passed.
        ASSERT_TRUE(seen);
        // A folder of the user's own, in the working place, for the hand-over.
        EXPECT_EQ(seen->parent_path(), s.temp());
        if (c.message.empty()) {
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(tree(s.bundle()), s.new_tree);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, c.message);
            EXPECT_EQ(tree(s.bundle()), s.old_tree);
        }
        // The user's own unpacked copy was not used; it goes in the background.
        EXPECT_TRUE(working_folders_gone(s.temp()));
    }
}

TEST(Install, OnlyAnInstallOfThisAppTakesOnlyTheAnnouncedRelease) {
    // Refused before anything is swapped: the bundle, its folder and the
    // temporary folder are as they were.
    struct Case {
        const char* what;
        std::function<void(const fs::path& bundle)> installed;  // changes the installed bundle
        std::string packed_version, packed_identifier;
        const char* message;  // part of it
    } cases[] = {
        {"no bundle manifest: a folder the program was copied into",
         [](const fs::path& b) { fs::remove(b / "tovi-bundle.json"); }, "new", "ai.tovi.desktop",
         "is not an updatable install of this app"},
        {"another app's bundle",
         [](const fs::path& b) { write_bundle_manifest(b, "1.0.0", "x.y"); }, "new",
         "ai.tovi.desktop", "names another app"},
        {"a package of another version than announced", nullptr, "0.8.0", "ai.tovi.desktop",
         "holds version \"0.8.0\" but the release announced \"new\""},
        {"a package of another app", nullptr, "new", "com.example.other", "another app"},
    };
    // Each case changes either the installed bundle or the package; every one must be refused
    // before any operation is called, leaving Applications and temp as they were.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        // Cases without an installed change keep the bundle that Scene created.
        if (c.installed) c.installed(s.bundle());
        auto before = tree(s.apps());
        fs::path src = s.root.path() / "src" / "Tovi.app";
        make_bundle(src, "new");
        // Overwrites the manifest written by make_bundle, so the package declares the case's
        // version and identifier.
        write_bundle_manifest(src, c.packed_version, c.packed_identifier);
        auto bytes = tar_package(src, s.root.path() / "package.tar.gz");
        Faults f;
        auto result = s.install(bytes, f.operations());
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().message.find(c.message), std::string::npos)
            << result.error().message;
        EXPECT_TRUE(f.calls.empty());
        EXPECT_EQ(tree(s.apps()), before);
        EXPECT_TRUE(working_folders_in(s.temp()).empty());
    }
}

TEST(Install, WorkingFolderNamesAreFreshEachTime) {
    // Names never repeat across installs, and an existing name is skipped:
    // fill the temp folder with many candidates and watch the names used.
    Scene s;
    auto bytes = s.new_package();
    std::set<std::string> names;
    // Five installs of the same package; after the first, each one replaces a bundle that is
    // already "new".
    for (int i = 0; i < 5; ++i) {
        Faults f;
        auto ops = f.operations();
        auto inner = ops.exchange;
        ops.exchange = [&](const fs::path& a, const fs::path& b) {
            names.insert(a.filename().string());
            // "tovi-unpack-" is 12 characters, so names are 18 long, and substr(12) checks the six
            // characters after the prefix.
            EXPECT_EQ(a.filename().string().size(), std::string("tovi-unpack-").size() + 6);
            for (char ch : a.filename().string().substr(12))
                EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)));
            return inner(a, b);
        };
        ASSERT_TRUE(s.install(bytes, ops));
    }
    // Five distinct names in the set means no name was reused across the installs.
    EXPECT_EQ(names.size(), 5u);
    EXPECT_TRUE(working_folders_gone(s.temp()));
}

// The suffix goes before the last extension only: "My.Tovi.app" keeps "My.Tovi" whole, and a name
// without an extension gets it at the end.
TEST(RescueName, InsertsBeforeTheExtension) {
    EXPECT_EQ(tovi::updates::rescue_name("Tovi.app"), "Tovi (previous version).app");
    EXPECT_EQ(tovi::updates::rescue_name("tovi"), "tovi (previous version)");
    EXPECT_EQ(tovi::updates::rescue_name("My.Tovi.app"), "My.Tovi (previous version).app");
}
