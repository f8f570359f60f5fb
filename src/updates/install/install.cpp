#include "updates/install/install.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <random>
#include <vector>

#include "os/durable.h"
#include "os/process.h"
#include "os/remove_tree.h"
#include "os/rename_exchange.h"
#include "updates/install/bundle_manifest.h"
#include "updates/install/install_archive.h"
#include "updates/install/privileged_install.h"

namespace tovi::updates {
namespace fs = std::filesystem;

namespace {

constexpr const char* kBackupPrefix = "tovi-backup-";
constexpr const char* kUnpackPrefix = "tovi-unpack-";
constexpr const char* kPrivilegedFailure = "Failed to move the new app into place";

std::string os_error_text(int err) {
    return std::error_code(err, std::system_category()).message();
}

bool permission_denied(const std::error_code& ec) {
    return ec.category() == std::system_category() && (ec.value() == EPERM || ec.value() == EACCES);
}

bool cross_device(const std::error_code& ec) {
    return ec.category() == std::system_category() && ec.value() == EXDEV;
}

// Failures that cost the user nothing now go to standard error: the shell
// keeps no log file of its own.
void report(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
}

bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

std::optional<dev_t> device_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return st.st_dev;
}

fs::path folder_of(const fs::path& p) {
    fs::path parent = p.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// Where the working folders can be made, in order of preference: the
// temporary directory, then the bundle's own folder, each only when it
// reports the bundle's file system. Exchange and rename only work within
// one mount, and a bind mount of the same file system (a private /tmp)
// reports the same device while renames across it fail with EXDEV: hence a
// second place to try, not a choice made once.
std::vector<fs::path> working_places(const fs::path& bundle, dev_t device) {
    std::vector<fs::path> places;
    std::error_code temp_error;
    fs::path temp = fs::temp_directory_path(temp_error);
    if (!temp_error && device_of(temp) == device) places.push_back(temp);
    fs::path beside = folder_of(bundle);
    std::error_code same_error;
    bool same = !places.empty() && fs::equivalent(places.front(), beside, same_error);
    if (!same && device_of(beside) == device) places.push_back(beside);
    return places;
}

// After a rename, the new names are on disk only once the folders holding
// them are synced. The bundle path already holds the new bundle when this
// runs, and that is what the app starts next: a failure is reported, not
// returned.
void sync_folders(std::initializer_list<fs::path> folders) {
    for (const fs::path& folder : folders)
        if (auto synced = os::sync_path(folder); !synced)
            report("cannot make the installed update durable: " + synced.error());
}

// A working folder removed in this process, or, when it holds a whole bundle
// nobody needs any more, by a process of its own (or here if that cannot be
// started): deleting thousands of files on a slow disk takes seconds the
// user would otherwise wait, and the app is about to exit to relaunch.
void remove_working_folder(const fs::path& dir, bool detached) {
    if (dir.empty()) return;
    if (detached && os::remove_tree_detached(dir)) return;
    if (auto removed = os::remove_tree(dir); !removed) report(removed.error());
}

std::optional<fs::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return fs::path(pw->pw_dir);
    return std::nullopt;
}

// A new folder named prefix + six random letters and digits. mkdir fails on
// an existing name, so a name is never reused; a clash just draws again.
Expected<fs::path, std::error_code> make_unique_folder(const fs::path& where, const char* prefix) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::uniform_int_distribution<int> pick(0, sizeof kAlphabet - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 6; ++i) name += kAlphabet[pick(device)];
        fs::path candidate = where / name;
        if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
        if (errno != EEXIST) return unexpected(std::error_code(errno, std::system_category()));
    }
    return unexpected(std::error_code(EEXIST, std::system_category()));
}

// The two working folders, removed with their content when the install
// ends, whatever its outcome, except a backup folder the rescue keeps.
struct WorkingFolders {
    fs::path backup_dir;
    fs::path unpack_dir;
    // Held while the install runs, so that the sweep of a later start
    // (sweep_install_leftovers) leaves this folder alone.
    os::FolderLock unpack_lock;
    bool keep_backup = false;
    // Set once a folder holds a bundle that is no longer needed.
    bool detach_unpack = false;
    bool detach_backup = false;

    WorkingFolders() = default;
    WorkingFolders(const WorkingFolders&) = delete;
    WorkingFolders& operator=(const WorkingFolders&) = delete;
    ~WorkingFolders() {
        remove_working_folder(unpack_dir, detach_unpack);
        if (!keep_backup) remove_working_folder(backup_dir, detach_backup);
    }
    fs::path backup_path() const { return backup_dir / "current_app"; }
};

// Step 7: the bundle aside, the new one in, the old one back if that fails.
Expected<void, std::error_code> move_into_place(const InstallOperations& ops,
                                                const WorkingFolders& dirs,
                                                const fs::path& bundle) {
    if (auto aside = ops.rename(bundle, dirs.backup_path()); !aside) return aside;
    auto in = ops.rename(dirs.unpack_dir, bundle);
    if (!in) (void)ops.rename(dirs.backup_path(), bundle);
    return in;
}

// Where the previous bundle went when it could not be put back, if anywhere.
std::optional<fs::path> rescue(const InstallOperations& ops, WorkingFolders& dirs,
                               const fs::path& bundle) {
    if (exists_no_follow(bundle)) return std::nullopt;
    if (!exists_no_follow(dirs.backup_path())) return std::nullopt;
    std::vector<fs::path> places{folder_of(bundle)};
    if (auto home = home_folder()) places.push_back(*home);
    const std::string name = rescue_name(bundle.filename());
    for (const fs::path& place : places) {
        fs::path parked = place / name;
        if (exists_no_follow(parked)) continue;
        if (ops.rename(dirs.backup_path(), parked)) return parked;
    }
    dirs.keep_backup = true;
    return dirs.backup_path();
}

std::string parked_message(const fs::path& parked) {
    return "failed to install the update and to restore the previous app, which was left at " +
           parked.string();
}

void touch(const fs::path& bundle) {
    // Tells the system's caches (and the user's file browser) that the
    // bundle changed; nothing depends on it working.
    if (auto program = os::find_program("touch"))
        (void)os::run_and_wait(*program, {bundle.string()});
}

UpdateResult<std::optional<fs::path>> install(const AvailableUpdate& update,
                                              std::span<const std::uint8_t> bytes,
                                              const InstallOperations& ops,
                                              const fs::path* keep_in);

}  // namespace

void sweep_install_leftovers(const fs::path& bundle) {
    struct stat bundle_stat {};
    if (::lstat(bundle.c_str(), &bundle_stat) != 0) return;
    for (const fs::path& place : working_places(bundle, bundle_stat.st_dev)) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(place, ec)) {
            const fs::path& folder = entry.path();
            const std::string name = folder.filename().string();
            if (name.rfind(kUnpackPrefix, 0) != 0) continue;
            // Only our own folders, never through a link; another user's
            // could not be removed anyway.
            struct stat st {};
            if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
                st.st_uid != ::getuid())
                continue;
            if (name.find(os::removing_infix) != std::string::npos) {
                // Moved aside already; its removal was cut short.
                if (auto removed = os::remove_tree_detached(folder); !removed)
                    report(removed.error());
                continue;
            }
            // A running install holds its folder's lock; moved aside while
            // we hold it, so that install cannot take it up again.
            os::FolderLock lock = os::try_lock_folder(folder);
            if (!lock) continue;
            if (auto removed = os::remove_tree_aside(folder); !removed) report(removed.error());
        }
    }
}

fs::path kept_previous_bundle(const fs::path& trial_folder) {
    return trial_folder / "previous";
}

std::string rescue_name(const fs::path& bundle_file_name) {
    std::string name = bundle_file_name.stem().string() + " (previous version)";
    if (bundle_file_name.has_extension()) name += bundle_file_name.extension().string();
    return name;
}

InstallOperations system_install_operations() {
    return InstallOperations{os::rename_exchange, os::rename_path, request_privileged_install};
}

UpdateResult<void> install_package(const AvailableUpdate& update,
                                   std::span<const std::uint8_t> bytes) {
    return install_package(update, bytes, system_install_operations());
}

UpdateResult<void> install_package(const AvailableUpdate& update,
                                   std::span<const std::uint8_t> bytes,
                                   const InstallOperations& ops) {
    auto installed = install(update, bytes, ops, nullptr);
    if (!installed) return unexpected(installed.error());
    return {};
}

UpdateResult<std::optional<fs::path>> install_package_keeping_previous(
    const AvailableUpdate& update, std::span<const std::uint8_t> bytes,
    const InstallOperations& ops, const fs::path& trial_folder) {
    return install(update, bytes, ops, &trial_folder);
}

namespace {

UpdateResult<std::optional<fs::path>> install(const AvailableUpdate& update,
                                              std::span<const std::uint8_t> bytes,
                                              const InstallOperations& ops,
                                              const fs::path* keep_in) {
    const fs::path& bundle = update.bundle_path;
    struct stat bundle_stat {};
    if (::lstat(bundle.c_str(), &bundle_stat) != 0) return update_error(os_error_text(errno));
    // Only a folder that says it is this app is ever replaced: an executable
    // copied on its own into ~/bin must not take ~/bin with it.
    if (auto updatable = check_updatable_install(bundle, update.identifier); !updatable)
        return unexpected(updatable.error());

    // The trial folder is beside the bundle: no other place is tried.
    const std::vector<fs::path> places =
        keep_in ? std::vector<fs::path>{*keep_in} : working_places(bundle, bundle_stat.st_dev);
    if (places.empty())
        return update_error("temp directory is not on the same mount point as the app");

    for (std::size_t place = 0;; ++place) {
        const fs::path& work = places[place];
        // A rename refused across mounts (EXDEV) makes the whole attempt
        // again in the next place, with the bundle untouched.
        const bool another_place = place + 1 < places.size();

        WorkingFolders dirs;
        if (keep_in) {
            // Fixed names, so the trial record can say where the previous
            // bundle is before the swap: the exchange leaves it in the
            // unpack folder.
            dirs.backup_dir = work / "backup";
            dirs.unpack_dir = kept_previous_bundle(work);
            for (const fs::path& dir : {dirs.backup_dir, dirs.unpack_dir})
                if (::mkdir(dir.c_str(), 0700) != 0) return update_error(os_error_text(errno));
        } else {
            auto backup_dir = make_unique_folder(work, kBackupPrefix);
            if (!backup_dir) return update_error(backup_dir.error().message());
            dirs.backup_dir = *backup_dir;
            auto unpack_dir = make_unique_folder(work, kUnpackPrefix);
            if (!unpack_dir) return update_error(unpack_dir.error().message());
            dirs.unpack_dir = *unpack_dir;
            dirs.unpack_lock = os::try_lock_folder(dirs.unpack_dir);
        }

        if (auto unpacked = unpack_package(bytes, dirs.unpack_dir); !unpacked)
            return unexpected(unpacked.error());
        if (::chmod(dirs.unpack_dir.c_str(), 0755) != 0) return update_error(os_error_text(errno));
        // Before anything is synced or swapped: the package must be the
        // release that was announced, or the next check would offer it again
        // forever.
        if (auto same = check_package_bundle(dirs.unpack_dir, update.identifier, update.version,
                                             update.target_key);
            !same)
            return unexpected(same.error());

        // Everything unpacked reaches the disk before the swap gives it the
        // bundle's name: otherwise a power cut seconds later can leave that
        // name on disk with the files behind it empty, and the previous
        // bundle deleted. One syncfs rather than an fsync of each file and
        // folder: bench/install measured 0.1 to 0.2 s against 1.5 to 2 s for
        // 5,000 files (each fsync waits for a journal commit and a cache flush of
        // its own), and it covers the working folders' names too. Pending
        // writes of other programs on that file system go out with it.
        if (auto synced = os::sync_file_system(dirs.unpack_dir); !synced)
            return update_error("cannot write the update to disk: " + synced.error());

        auto exchanged = ops.exchange(dirs.unpack_dir, bundle);
        if (!exchanged && cross_device(exchanged.error()) && another_place) {
            dirs.detach_unpack = true;  // the unused new bundle
            continue;
        }
        if (!exchanged) {
            bool needs_privileges = permission_denied(exchanged.error());
            std::error_code move_error;
            if (!needs_privileges) {
                auto moved = move_into_place(ops, dirs, bundle);
                if (moved) {
                    std::optional<fs::path> kept;
                    if (keep_in) {
                        // The unpack folder's name is free again (it became
                        // the bundle); the previous bundle takes it, where
                        // the trial looks for it.
                        const fs::path previous = kept_previous_bundle(work);
                        if (ops.rename(dirs.backup_path(), previous)) kept = previous;
                        dirs.unpack_dir.clear();
                    }
                    sync_folders({folder_of(bundle), dirs.backup_dir, work});
                    dirs.detach_backup = !kept;  // the previous bundle, unless kept
                    touch(bundle);
                    return kept;
                }
                move_error = moved.error();
                if (cross_device(move_error) && another_place && exists_no_follow(bundle) &&
                    !exists_no_follow(dirs.backup_path())) {
                    dirs.detach_unpack = true;
                    continue;
                }
                needs_privileges = permission_denied(move_error);
            }
            if (needs_privileges && !ops.privileged_install) {
                // Already the administrator (or nobody higher to ask).
                if (auto parked = rescue(ops, dirs, bundle))
                    return update_error(parked_message(*parked));
                return update_error((move_error ? move_error : exchanged.error()).message());
            }
            if (needs_privileges) {
                // The administrator's helper verifies and unpacks the package
                // itself; what this process unpacked only served the checks
                // above and is not used.
                dirs.detach_unpack = true;
                auto privileged = ops.privileged_install(update, bytes, dirs.backup_dir);
                if (!privileged) {
                    report("failed to move the new app into place: " + privileged.error());
                    if (auto parked = rescue(ops, dirs, bundle))
                        return update_error(parked_message(*parked));
                    return update_error(kPrivilegedFailure);
                }
                sync_folders({folder_of(bundle)});
                touch(bundle);
                return std::optional<fs::path>{};
            } else {
                if (auto parked = rescue(ops, dirs, bundle))
                    return update_error(parked_message(*parked));
                return update_error(move_error.message());
            }
        }
        // After the exchange the unpack folder holds the previous bundle.
        std::optional<fs::path> kept;
        if (keep_in) {
            kept = dirs.unpack_dir;
            dirs.unpack_dir.clear();
        }
        dirs.detach_unpack = exchanged.has_value();
        sync_folders({folder_of(bundle), work});
        touch(bundle);
        return kept;
    }
}

}  // namespace
}  // namespace tovi::updates
