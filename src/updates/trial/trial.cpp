#include "updates/trial/trial.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os/durable.h"
#include "os/remove_tree.h"
#include "os/rename_exchange.h"
#include "updates/install/bundle_manifest.h"
#include "updates/trial/watchdog.h"
#include "updates/version.h"

namespace tovi::updates {
namespace fs = std::filesystem;

namespace {

bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

bool is_executable_file(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::optional<std::string> manifest_version(const fs::path& bundle) {
    auto manifest = read_bundle_manifest(bundle);
    if (!manifest) return std::nullopt;
    return manifest->version;
}

// A trial folder holds a whole bundle: it is moved aside at once and removed
// by a process of its own, so that no start of the app waits for it.
void remove_trial_folder(const fs::path& trial_folder) {
    if (auto removed = os::remove_tree_aside(trial_folder); !removed) report_trial(removed.error());
}

}  // namespace

void report_trial(const std::string& line) {
    std::fprintf(stderr, "update trial: %s\n", line.c_str());
}

UpdateResult<std::optional<fs::path>> install_on_trial(const AvailableUpdate& update,
                                                       std::span<const std::uint8_t> bytes,
                                                       const InstallOperations& operations) {
    const fs::path& bundle = update.bundle_path;
    auto plain = [&]() -> UpdateResult<std::optional<fs::path>> {
        if (auto installed = install_package(update, bytes, operations); !installed)
            return unexpected(installed.error());
        return std::optional<fs::path>{};
    };
    // The previous version's watchdog supervises the new one; a bundle
    // without it (or one that is not an install of ours, which the install
    // refuses with the reason) gets the plain install.
    auto from = manifest_version(bundle);
    if (!from || !is_executable_file(bundle / watchdog_program_name)) return plain();

    const fs::path trial = trial_folder_for(bundle);
    // What is there is left from a trial that can no longer matter: this
    // process runs from the bundle, so any trial of it has been decided.
    if (exists_no_follow(trial)) remove_trial_folder(trial);
    if (::mkdir(trial.c_str(), 0700) != 0) {
        // Not the user's folder to write: the administrator's route.
        if (errno == EACCES || errno == EPERM || errno == EROFS) return plain();
        return update_error("cannot prepare the update trial: " +
                            std::string(std::strerror(errno)));
    }
    // Held until this returns: a second start of the app meanwhile must not
    // judge a trial whose bundles are still being moved.
    struct Held {
        int fd;
        ~Held() {
            if (fd >= 0) ::close(fd);
        }
    } lock{take_watch_lock(trial)};
    // The record exists before anything is swapped, so that whatever starts
    // after a power cut knows which two bundles it is looking at.
    TrialRecord record{bundle, *from, update.version, TrialState::installing, 0};
    if (auto written = write_trial_record(trial, record); !written) {
        remove_trial_folder(trial);
        return unexpected(written.error());
    }
    auto installed = install_package_keeping_previous(update, bytes, operations, trial);
    if (!installed || !*installed) {
        // An install that could neither finish nor put the previous bundle
        // back may have left the only copy of the app in the trial folder
        // (its message says where): that folder stays.
        if (!installed && !exists_no_follow(bundle)) return unexpected(installed.error());
        remove_trial_folder(trial);
        if (!installed) return unexpected(installed.error());
        return std::optional<fs::path>{};
    }
    return std::optional<fs::path>(trial);
}

TrialStep next_trial_step(const std::optional<TrialRecord>& record,
                          const std::optional<std::string>& bundle_version, bool previous_present) {
    if (!record) return TrialStep::none;
    // An unreadable bundle is not ours to judge: leave everything as it is.
    if (!bundle_version) return TrialStep::none;
    if (*bundle_version == record->to_version && record->to_version != record->from_version) {
        // The new version is in place. Without the previous bundle there is
        // nothing to go back to, and the trial can only end.
        if (!previous_present) return TrialStep::sweep;
        if (record->state == TrialState::rolling_back) return TrialStep::roll_back;
        if (record->attempts >= max_trial_starts) return TrialStep::roll_back;
        return TrialStep::supervise;
    }
    if (*bundle_version == record->from_version) {
        // The previous version is in place: a rollback whose exchange was
        // done, or an install that never reached its swap.
        if (record->state == TrialState::rolling_back) return TrialStep::finish_roll_back;
        return TrialStep::sweep;
    }
    // Someone put another version there: the trial is over.
    return TrialStep::sweep;
}

UpdateResult<void> roll_back_trial(const fs::path& trial_folder, TrialRecord record) {
    const fs::path previous = previous_bundle_in(trial_folder);
    if (record.state != TrialState::rolling_back) {
        record.state = TrialState::rolling_back;
        if (auto written = write_trial_record(trial_folder, record); !written) return written;
    }
    // The exchange is the one step that changes what starts; done once (a
    // second exchange would undo it), so only while the new version is there.
    if (manifest_version(record.bundle) == record.to_version) {
        if (manifest_version(previous) != record.from_version)
            return update_error("the previous bundle is not complete in " + previous.string());
        auto exchanged = os::rename_exchange(previous, record.bundle);
        if (!exchanged) {
            // No exchange on this file system: two renames, the failed
            // bundle aside first, so the bundle path is empty only between
            // them.
            const fs::path failed = trial_folder / "failed";
            if (auto aside = os::rename_path(record.bundle, failed); !aside)
                return update_error("cannot move the failed release aside: " +
                                    aside.error().message());
            if (auto back = os::rename_path(previous, record.bundle); !back) {
                (void)os::rename_path(failed, record.bundle);
                return update_error("cannot put the previous version back: " +
                                    back.error().message());
            }
        }
        for (const fs::path& folder : {record.bundle.parent_path(), trial_folder})
            if (auto synced = os::sync_path(folder); !synced) report_trial(synced.error());
    }
    return finish_roll_back(trial_folder, record);
}

UpdateResult<void> finish_roll_back(const fs::path& trial_folder, const TrialRecord& record) {
    if (auto recorded = record_bad_release(record.bundle, record.to_version); !recorded)
        return recorded;
    if (auto removed = remove_trial_record(trial_folder); !removed) return removed;
    remove_trial_folder(trial_folder);
    return {};
}

UpdateResult<void> end_trial_healthy(const fs::path& trial_folder) {
    if (auto removed = remove_trial_record(trial_folder); !removed) return removed;
    remove_trial_folder(trial_folder);
    return {};
}

void sweep_trial_leftovers(const fs::path& bundle) {
    const fs::path trial = trial_folder_for(bundle);
    const std::string aside = trial.filename().string() + std::string(os::removing_infix);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(trial.parent_path(), ec)) {
        const fs::path& folder = entry.path();
        if (folder.filename().string().rfind(aside, 0) != 0) continue;
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (auto removed = os::remove_tree_detached(folder); !removed)
            report_trial(removed.error());
    }
}

void discard_trial_folder(const fs::path& trial_folder) {
    remove_trial_folder(trial_folder);
}

bool may_offer_release(const fs::path& bundle, const std::string& version) {
    const auto bad = bad_release(bundle);
    if (!bad) return true;
    auto offered = parse_version(strip_leading_v(version));
    auto failed = parse_version(strip_leading_v(*bad));
    if (!offered || !failed) return *bad != version;
    if (*offered == *failed) return false;
    if (compare_versions(*offered, *failed) == std::strong_ordering::greater) {
        // A later release supersedes the failed one.
        if (auto cleared = clear_bad_release(bundle); !cleared)
            report_trial(cleared.error().message);
    }
    return true;
}

}  // namespace tovi::updates
